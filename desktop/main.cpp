#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>

#include "app/model/AppModel.h"
#include "desktop/AppBridge.h"
#include "desktop/DesktopStyle.h"
#include "desktop/QtMainQueue.h"
#include "desktop/WebEngineSetup.h"

Q_IMPORT_QML_PLUGIN(MossferryPlugin)

int main(int argc, char* argv[]) {
    using namespace mossferry;
    prepareWebEngine();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Mossferry");
    DesktopStyle style;

    // Declared in this order so that they go in reverse: the views, then the bridge, then the
    // model, which stops a running job and waits for it, then the queue it posted to.
    QtMainQueue queue;
    AppModel model(queue);
    AppBridge bridge(model);
    AppBridge::provide(&bridge);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Mossferry/qml/ContentView.qml")));
    return app.exec();
}
