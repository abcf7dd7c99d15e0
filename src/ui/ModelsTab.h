#pragma once

#include "settings/ModelSize.h"
#include "ui/SettingsServices.h"

#include <QMap>
#include <QWidget>

class QVBoxLayout;

// Models: one row per model size with its download or delete button, and a
// note that formatting needs no local model.
class ModelsTab : public QWidget {
    Q_OBJECT
public:
    explicit ModelsTab(SettingsServices services, QWidget* parent = nullptr);

    // Redraws the rows from the service (files on disk, loads running).
    void refresh();
    bool isDownloading(ModelSize size) const { return m_downloading.value(size, false); }
    // Starts loading a size (the row's Download button).
    void download(ModelSize size);
    void remove(ModelSize size);

private:
    SettingsServices m_services;
    QVBoxLayout* m_rows;
    QMap<ModelSize, bool> m_downloading;
};
