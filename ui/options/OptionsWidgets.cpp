#include "ui/options/OptionsWidgets.h"

#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <algorithm>

namespace kestrova {

CHyperlinkLabel::CHyperlinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ApplyLinkColour();
}

void CHyperlinkLabel::ApplyLinkColour() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
    setPalette(pal);
}

void CHyperlinkLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange &&
        palette().color(QPalette::WindowText) != palette().color(QPalette::Link)) {
        ApplyLinkColour();
    }
    QLabel::changeEvent(event);
}

void CHyperlinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CHyperlinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        event->accept();
        // A press dragged off the link and released elsewhere is no click.
        if (rect().contains(event->position().toPoint())) Open();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CHyperlinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        event->accept();
        Open();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CHyperlinkLabel::Open() {
    emit activated(url_);
    if (!url_.isValid()) return;
    if (opener_) {
        opener_(url_);
    } else {
        QDesktopServices::openUrl(url_);
    }
}

CEmailCombo::CEmailCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setMinimumContentsLength(24);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

void CEmailCombo::Fill(const std::set<std::string>& known, const std::string& preferred,
                       const std::string& fallback) {
    clear();
    sources_.clear();
    std::vector<std::pair<QString, std::string>> entries;
    entries.reserve(known.size());
    for (const std::string& address : known) {
        entries.emplace_back(QString::fromStdString(address), address);
    }
    // The list reads alphabetically, whatever the case; equal-looking entries keep byte order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto& [shown, bytes] : entries) {
        addItem(shown);
        sources_.emplace_back(shown, bytes);
    }

    const std::string& opening = !preferred.empty() ? preferred : fallback;
    if (!opening.empty()) {
        setCurrentIndex(-1);
        const QString shown = QString::fromStdString(opening);
        setEditText(shown);
        sources_.insert(sources_.begin(), {shown, opening});
    } else if (count() > 0) {
        setCurrentIndex(0);
    } else {
        setCurrentIndex(-1);
        setEditText(QString());
    }
}

std::string CEmailCombo::StoredText() const {
    const QString text = currentText();
    for (const auto& [shown, bytes] : sources_) {
        if (shown == text) return bytes;
    }
    return text.toStdString();
}

void SetUpTrackbar(QSlider* slider, int maximum, int position) {
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, maximum);
    slider->setSingleStep(1);
    slider->setPageStep(std::max(1, maximum / 5));
    slider->setValue(std::clamp(position, 0, maximum));
}

}  // namespace kestrova
