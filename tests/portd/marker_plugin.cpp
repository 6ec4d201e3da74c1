// A Qt generic plugin that leaves a file named by TARVIK_TEST_MARKER when
// it is loaded: the escalation test shows that a privileged panel never
// loads it and that an ordinary one does.

#include <QtGui/QGenericPlugin>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMarker()
{
    if (const char* path = std::getenv("TARVIK_TEST_MARKER"))
        if (FILE* file = std::fopen(path, "w")) std::fclose(file);
}

}  // namespace

class MarkerPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "marker_plugin.json")

public:
    QObject* create(const QString&, const QString&) override { return nullptr; }
};

#include "marker_plugin.moc"
