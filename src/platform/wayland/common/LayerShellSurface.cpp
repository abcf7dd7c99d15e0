/*
 * Shows an image as a bottom-anchored overlay on the layer shell that takes no clicks and no
 * keyboard. present() converts the image, rebuilds the surface when its size or margin changes,
 * and draws. draw() does nothing until the compositor's first configure has been acknowledged, and
 * onConfigure then draws the first frame. Each frame is copied into one of at most three
 * shared-memory buffers: a buffer is busy from its commit until the compositor releases it. hide()
 * destroys the surface and every buffer, and also handles the compositor closing the surface.
 */
#include "platform/wayland/common/LayerShellSurface.h"

#include "platform/wayland/common/WaylandClient.h"

// The protocol names an argument "namespace", a C++ keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <QPainter>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

// One shared-memory frame: the wl_buffer, the local mapping of its memory and its pixel size. busy
// is set when the buffer is committed and cleared by onRelease.
struct LayerShellSurface::Buffer {
    wl_buffer* buffer = nullptr;
    void* memory = nullptr;
    size_t bytes = 0;
    QSize size;
    bool busy = false;

    // A Buffer dropped partway through freeBuffer has null members, and the matching steps are
    // skipped.
    ~Buffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (memory)
            munmap(memory, bytes);
    }
};

LayerShellSurface::LayerShellSurface(std::shared_ptr<WaylandClient> client) : m_client(std::move(client)) {}

LayerShellSurface::~LayerShellSurface()
{
    hide();
}

bool LayerShellSurface::isAvailable() const
{
    return m_client && m_client->layerShell() && m_client->compositor() && m_client->shm();
}

void LayerShellSurface::present(const QImage& image, int bottomMargin)
{
    if (!isAvailable() || image.isNull())
        return;
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // create() is the only place that sets size and margin, so a change rebuilds the surface, and
    // hide() also drops the buffers of the old size.
    if (m_surface && (m_image.size() != m_size || bottomMargin != m_margin))
        hide();
    if (!m_surface)
        create(m_image.size(), bottomMargin);
    draw();
}

void LayerShellSurface::create(const QSize& size, int bottomMargin)
{
    // One static listener serves every instance; the instance comes back as the `this` passed as
    // user data.
    static const zwlr_layer_surface_v1_listener listener = {&onConfigure, &onClosed};
    m_size = size;
    m_margin = bottomMargin;
    // draw() stays idle until the configure for this new surface has been acknowledged.
    m_configured = false;
    m_surface = wl_compositor_create_surface(m_client->compositor());
    // Clicks go to whatever is below.
    wl_region* empty = wl_compositor_create_region(m_client->compositor());
    wl_surface_set_input_region(m_surface, empty);
    wl_region_destroy(empty);
    // A null output lets the compositor pick the output.
    m_layer = zwlr_layer_shell_v1_get_layer_surface(m_client->layerShell(), m_surface, nullptr,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "wendra-overlay");
    zwlr_layer_surface_v1_add_listener(m_layer, &listener, this);
    zwlr_layer_surface_v1_set_size(m_layer, uint32_t(size.width()), uint32_t(size.height()));
    zwlr_layer_surface_v1_set_anchor(m_layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
    zwlr_layer_surface_v1_set_margin(m_layer, 0, 0, bottomMargin, 0);
    // An exclusive zone of -1 keeps the surface at the edge instead of moving it aside for other
    // surfaces' reserved zones.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer, 0);
    // This first commit has no buffer attached and asks the compositor for the first configure.
    // The protocol forbids attaching a buffer before that configure, which is why draw() checks
    // m_configured.
    wl_surface_commit(m_surface);
    m_client->flush();
}

void LayerShellSurface::hide()
{
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layer = nullptr;
    m_surface = nullptr;
    m_configured = false;
    // Clearing runs ~Buffer for each entry, which destroys the wl_buffer and unmaps its memory.
    m_buffers.clear();  // a destroyed surface releases nothing
    if (m_client)
        m_client->flush();
}

// The suggested width and height are ignored, and the size from create() is kept. The ack comes
// before draw()'s commit, so that frame answers this configure; later configures redraw the
// current image.
void LayerShellSurface::onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    self->m_configured = true;
    self->draw();
}

void LayerShellSurface::onClosed(void* data, zwlr_layer_surface_v1*)
{
    // Once the compositor closes the surface, isShown() reports false and the next present()
    // creates a new surface.
    static_cast<LayerShellSurface*>(data)->hide();
}

void LayerShellSurface::onRelease(void* data, wl_buffer*)
{
    static_cast<Buffer*>(data)->busy = false;
}

// Returns an idle buffer of exactly `size`, or else makes a new one, keeping at most three. With
// three buffers all busy, it returns nullptr and that frame is skipped.
LayerShellSurface::Buffer* LayerShellSurface::freeBuffer(const QSize& size)
{
    for (auto& b : m_buffers)
        if (!b->busy && b->size == size)
            return b.get();
    if (m_buffers.size() >= 3) {
        // Drop a buffer of another size, or give up this frame.
        for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it)
            if (!(*it)->busy) {
                m_buffers.erase(it);
                break;
            }
        if (m_buffers.size() >= 3)
            return nullptr;
    }
    auto buffer = std::make_unique<Buffer>();
    // Four bytes per pixel with rows packed: a 400x60 image has 1600-byte rows and needs 96000
    // bytes.
    const int stride = size.width() * 4;
    buffer->bytes = size_t(stride) * size.height();
    buffer->size = size;
    const int fd = memfd_create("wendra-overlay", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(buffer->bytes)) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    buffer->memory = mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (buffer->memory == MAP_FAILED) {
        buffer->memory = nullptr;
        close(fd);
        return nullptr;
    }
    // The pool and the fd can go as soon as the buffer exists. The protocol keeps the pool's
    // memory while buffers made from it live, and the local mapping outlasts close().
    wl_shm_pool* pool = wl_shm_create_pool(m_client->shm(), fd, int32_t(buffer->bytes));
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    static const wl_buffer_listener listener = {&onRelease};
    // The Buffer itself is the user data, so onRelease can clear its busy flag. The unique_ptr
    // keeps its address fixed while the vector grows.
    wl_buffer_add_listener(buffer->buffer, &listener, buffer.get());
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

void LayerShellSurface::draw()
{
    // Runs both from present() and from each configure.
    if (!m_surface || !m_configured || m_image.isNull())
        return;
    Buffer* buffer = freeBuffer(m_image.size());
    if (!buffer)
        return;  // the compositor still reads the others; the next frame comes soon
    // Premultiplied ARGB32 in native byte order is the compositor's ARGB8888.
    QImage target(static_cast<uchar*>(buffer->memory), m_image.width(), m_image.height(), m_image.width() * 4,
                  QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    // Source mode copies the pixels, alpha included, instead of blending over an earlier frame
    // left in the reused buffer.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_image);
    painter.end();
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, m_image.width(), m_image.height());
    wl_surface_commit(m_surface);
    buffer->busy = true;
    m_client->flush();
}
