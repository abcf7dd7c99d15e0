#pragma once

#include "output/ClipboardAccess.h"

#include <QHash>
#include <QStringList>
#include <memory>

class WaylandClient;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

// The clipboard through wlr-data-control (sway and other wlroots desktops,
// KWin): a client without keyboard focus can read and set the selection,
// which Qt's clipboard cannot on Wayland. Reading another program's data
// waits for it (at most readTimeoutMs for each format, allFormatsTimeoutMs
// for all; a copy cut short says so: ClipboardContents::complete); our own data is
// written to the reader from a helper thread, so a slow reader never holds
// the main thread. Main thread only.
class DataControlClipboard : public ClipboardAccess {
public:
    static constexpr int readTimeoutMs = 1000;
    static constexpr int allFormatsTimeoutMs = 5000;

    explicit DataControlClipboard(std::shared_ptr<WaylandClient> client);
    ~DataControlClipboard() override;

    // False when the compositor offers no data-control (or no seat).
    bool isAvailable() const { return m_device != nullptr; }

    ClipboardContents contents() override;
    quint64 offer(const ClipboardContents& contents, std::function<void()> onFetch) override;
    bool holds(quint64 offer) const override;
    void clear() override;

private:
    struct Source {
        zwlr_data_control_source_v1* source = nullptr;
        ClipboardContents contents;
        std::function<void()> onFetch;
        quint64 id = 0;
        DataControlClipboard* owner = nullptr;
    };
    static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1*);
    static void onOfferMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime);
    static void onSend(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1*);
    void dropSource(Source* source);

    std::shared_ptr<WaylandClient> m_client;
    zwlr_data_control_device_v1* m_device = nullptr;
    zwlr_data_control_offer_v1* m_selection = nullptr;
    QHash<zwlr_data_control_offer_v1*, QStringList> m_offerTypes;
    // Our sources still alive; the last one holds the clipboard until cancelled.
    QList<Source*> m_sources;
    Source* m_current = nullptr;
    quint64 m_offers = 0;
};
