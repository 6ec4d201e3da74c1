// The yardstick for start-up: a minimal Qt 6 program that shows one dialog
// with a label and a button, and runs until it is killed.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Bare dialog");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Hello"));
    layout->addWidget(new QPushButton("OK"));
    dialog.show();
    return app.exec();
}
