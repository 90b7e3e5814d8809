#pragma once

// Which texts of a window its current size cuts off: a label narrower or shorter than its text
// needs (a wrapped one shorter than its text at its width), a button narrower than its caption.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace kestrova::test {

inline QStringList CutTexts(QWidget& window) {
    for (int pass = 0; pass < 4; ++pass) QApplication::processEvents();
    QStringList cut;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
        const bool fits = label->wordWrap()
                              ? label->height() >= label->heightForWidth(label->width())
                              : label->width() >= label->minimumSizeHint().width() &&
                                    label->height() >= label->minimumSizeHint().height();
        if (!fits) cut << label->text();
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        if (button->width() < button->minimumSizeHint().width()) cut << button->text();
    }
    return cut;
}

// The same at the smallest size the window lets the user give it.
inline QStringList CutTextsAtSmallestSize(QWidget& window) {
    const QSize opening = window.size();
    window.resize(1, 1);
    QStringList cut = CutTexts(window);
    window.resize(opening);
    return cut;
}

}  // namespace kestrova::test
