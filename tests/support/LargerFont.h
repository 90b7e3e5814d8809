#pragma once

// Gives the application a larger font, as many desktops have, for as long as it lives.

#include <QApplication>
#include <QFont>

namespace kestrova::test {

class CLargerFont {
public:
    explicit CLargerFont(int points) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    ~CLargerFont() { QApplication::setFont(saved_); }
    CLargerFont(const CLargerFont&) = delete;
    CLargerFont& operator=(const CLargerFont&) = delete;

private:
    QFont saved_;
};

}  // namespace kestrova::test
