// A small Qt Widgets window that agents' tests drive: a menu bar whose "Recalculate" keeps the app busy for two
// seconds once its menu has closed, as an app does that works out something big, and a form with an amount field
// and a total. Each change is printed on standard output, one line each, so a test can see what reached the app.
// Arguments: the window title, and the program name (which becomes the window's WM_CLASS).
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(argc > 2 ? argv[2] : "qt-agent-app");
    QMainWindow window;
    window.setWindowTitle(argc > 1 ? argv[1] : "Qt Agent Window");

    auto* form = new QWidget;
    auto* layout = new QFormLayout(form);
    auto* amount = new QLineEdit;
    amount->setAccessibleName("amount");
    layout->addRow("Amount", amount);
    QObject::connect(amount, &QLineEdit::textChanged,
                     [](const QString& text) { say(("amount " + text).toUtf8().constData()); });
    auto* total = new QLabel("Total 0");
    layout->addRow(total);
    window.setCentralWidget(form);

    int recalculations = 0;
    QMenu* file = window.menuBar()->addMenu("File");
    file->addAction("Recalculate", [&] {
        QTimer::singleShot(0, [&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            total->setText(QString("Total %1").arg(++recalculations));
            say("recalculated");
        });
    });

    window.resize(360, 200);
    window.move(500, 100);
    window.show();
    QTimer::singleShot(0, [] { say("ready"); });
    return QApplication::exec();
}
