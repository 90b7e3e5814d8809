/*
 * Draws the wizard's pictures from built-in SVG files; each goes through Render, which registers
 * the resources once and leaves the drawing to RenderSvg.
 */
#include "res/wizard/WizardArt.h"

#include <QString>
#include <array>
#include <mutex>

#include "res/icons/Icons.h"

// Stays outside the namespace, or the function that the macro declares would not link.
static void InitKestrovaWizardArt() {
    Q_INIT_RESOURCE(kestrova_wizard_art);
}

namespace kestrova {

namespace {

// The order is the frame number that FindingFrame takes, so the missing-stick picture must stay
// last.
constexpr std::array<const char*, kFindingFrameCount> kFrameFiles = {
    "finding-0.svg", "finding-1.svg", "finding-2.svg", "finding-3.svg", "stick-missing.svg",
};

QPixmap Render(const char* fileName, int width, int height, qreal dpr) {
    static std::once_flag once;
    std::call_once(once, InitKestrovaWizardArt);
    return RenderSvg(QStringLiteral(":/wizard/") + QString::fromLatin1(fileName), width, height,
                     dpr);
}

}  // namespace

QPixmap WizardWatermark(qreal dpr) {
    return Render("watermark.svg", 164, 314, dpr);
}

QPixmap WizardHeaderImage(qreal dpr) {
    return Render("header.svg", 49, 49, dpr);
}

QPixmap FindingFrame(int frame, qreal dpr) {
    if (frame < 0 || frame >= kFindingFrameCount) return {};
    return Render(kFrameFiles[static_cast<size_t>(frame)], kFindingFrameSize, kFindingFrameSize,
                  dpr);
}

}  // namespace kestrova
