// latentra: the artwork designer's window.
#include <clocale>

#include <QApplication>

#include "app/dialogs.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Qt copies the user's numeric locale into the C library; every number text here names its
    // own separator, and nothing may depend on the C library's.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("latentra");

    latentra::QtDialogs dialogs;
    latentra::TForm1 Form1(QCoreApplication::applicationDirPath(), dialogs);
    dialogs.setParent(&Form1);
    Form1.show();
    return QApplication::exec();
}
