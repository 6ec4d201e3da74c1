// The yardstick for start-up: a minimal Qt 6 program that shows one dialog
// with a label and a button, and runs until it is killed. With --version it
// ends at once, as tarvik --version does: what comes before main.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return 0;
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Bare dialog");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Hello"));
    layout->addWidget(new QPushButton("OK"));
    dialog.show();
    return app.exec();
}
