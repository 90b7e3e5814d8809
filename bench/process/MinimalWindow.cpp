// The reference of the process benchmark: the least a Qt Widgets program can show, built with the
// same compiler, options and Qt as Kestrova and run the same way (a dialog run with exec).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Minimal");
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("A minimal window"));
    layout->addWidget(new QPushButton("Close"));
    return dialog.exec();
}
