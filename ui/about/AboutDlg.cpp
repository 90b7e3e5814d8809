/*
 * Lays out a fixed-size box with the program icon, product name, version and maker line, closed
 * through its single OK button. The constructor builds every widget once and formats the texts
 * there, so nothing refreshes them later.
 */
#include "ui/about/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "online/OwnVersion.h"
#include "res/icons/Icons.h"

namespace kestrova {

QString FormatVersionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return QString::asprintf("Version: %d.%d.%d.%d", static_cast<int>(mostSignificant >> 16),
                             static_cast<int>(mostSignificant & 0xFFFF),
                             static_cast<int>(leastSignificant >> 16),
                             static_cast<int>(leastSignificant & 0xFFFF));
}

namespace {

QString FormatMakerLine(int year) {
    return QStringLiteral("Copyright \u00A9 %1 Dunmarrow").arg(year);
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    setObjectName("aboutDialog");

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    auto* product = new QLabel("Kestrova", this);
    product->setObjectName("productName");
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* maker = new QLabel(FormatMakerLine(kCopyrightYear), this);
    maker->setObjectName("makerLine");
    version_ = new QLabel(
        FormatVersionText(kOwnVersionMostSignificant, kOwnVersionLeastSignificant), this);
    version_->setObjectName("versionText");  // text 1013
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The inner layouts start without a parent; addLayout() hands them on until the dialog's own
    // layout owns them.
    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version_);
    texts->addWidget(maker);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The size follows the layout's size hint, so a longer version text widens the box while the
    // user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace kestrova
