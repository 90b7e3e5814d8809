#pragma once

// Which texts of a window its current size cuts off: a label narrower or shorter than its text
// needs (a wrapped one shorter than its text at its width), a button narrower than its caption.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

namespace kestrova::test {

using CutList = std::vector<std::string>;

inline CutList CutTexts(QWidget& window) {
    for (int pass = 0; pass < 4; ++pass) QApplication::processEvents();
    CutList cut;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
        const bool fits = label->wordWrap()
                              ? label->height() >= label->heightForWidth(label->width())
                              : label->width() >= label->minimumSizeHint().width() &&
                                    label->height() >= label->minimumSizeHint().height();
        if (!fits) cut.push_back(label->text().toStdString());
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        if (button->width() < button->minimumSizeHint().width())
            cut.push_back(button->text().toStdString());
    }
    return cut;
}

// The same at the smallest size the window lets the user give it.
inline CutList CutTextsAtSmallestSize(QWidget& window) {
    const QSize opening = window.size();
    window.resize(1, 1);
    CutList cut = CutTexts(window);
    window.resize(opening);
    return cut;
}

}  // namespace kestrova::test
