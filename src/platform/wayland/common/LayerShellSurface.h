#pragma once

#include "platform/FloatingSurface.h"

#include <memory>

class WaylandClient;
struct wl_buffer;
struct wl_surface;
struct zwlr_layer_surface_v1;

// The overlay as a layer-shell surface of our own (sway, KWin): in the
// overlay layer, anchored to the bottom edge, no keyboard interactivity and
// an empty input region, so it never takes focus or clicks. The image is
// copied into a shared-memory buffer per frame. Main thread only.
class LayerShellSurface : public FloatingSurface {
public:
    explicit LayerShellSurface(std::shared_ptr<WaylandClient> client);
    ~LayerShellSurface() override;

    bool isAvailable() const;

    void present(const QImage& image, int bottomMargin) override;
    void hide() override;
    bool isShown() const override { return m_surface != nullptr; }

private:
    struct Buffer;
    static void onConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width, uint32_t height);
    static void onClosed(void* data, zwlr_layer_surface_v1*);
    static void onRelease(void* data, wl_buffer*);
    void create(const QSize& size, int bottomMargin);
    void draw();
    Buffer* freeBuffer(const QSize& size);

    std::shared_ptr<WaylandClient> m_client;
    wl_surface* m_surface = nullptr;
    zwlr_layer_surface_v1* m_layer = nullptr;
    bool m_configured = false;
    QImage m_image;
    QSize m_size;
    int m_margin = 0;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
};
