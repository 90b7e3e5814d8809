#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;

namespace kestrova {

// The year of this release, on the maker line.
inline constexpr int kCopyrightYear = 2026;

// "Version: %d.%d.%d.%d" from the two version words.
QString FormatVersionText(uint32_t mostSignificant, uint32_t leastSignificant);

// The About box: product, maker, and the version of the running program. OK accepts, Escape and
// the update's close command reject.
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel& VersionLabel() { return *version_; }

private:
    QLabel* version_ = nullptr;
};

}  // namespace kestrova
