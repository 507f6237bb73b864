#pragma once
// Start-up as the X server sees it, from outside the program: when the program's first top-level window is
// mapped, and when its first pixels (anything but the black root showing through) are on the screen.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace bench {

struct PaintTimes {
    std::chrono::steady_clock::time_point mapped;
    std::chrono::steady_clock::time_point painted;
    std::uint32_t window = 0;
};

class XPaintWatch {
public:
    explicit XPaintWatch(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        ok_ = true;
    }
    ~XPaintWatch() { xcb_disconnect(connection_); }
    XPaintWatch(const XPaintWatch&) = delete;
    XPaintWatch& operator=(const XPaintWatch&) = delete;

    bool Ok() const { return ok_; }

    // Drops what earlier programs' windows reported.
    void Drain() {
        xcb_aux_sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::free(event);
        }
    }

    // Waits for the first window of at least `minimum` pixels each way that is mapped on the root, then
    // polls its contents until a pixel is not black. Nothing after `limit`.
    std::optional<PaintTimes> Wait(std::chrono::steady_clock::time_point limit, int minimum = 100) {
        PaintTimes times;
        while (times.window == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                return std::nullopt;
            }
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->override_redirect == 0 && Size(map->window, minimum)) {
                    times.mapped = std::chrono::steady_clock::now();
                    times.window = map->window;
                }
            }
            std::free(event);
        }
        while (std::chrono::steady_clock::now() <= limit) {
            if (Painted(times.window)) {
                times.painted = std::chrono::steady_clock::now();
                return times;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return std::nullopt;
    }

private:
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    bool Size(xcb_window_t window, int minimum) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const bool large = geometry != nullptr && geometry->width >= minimum && geometry->height >= minimum;
        if (geometry != nullptr) {
            width_ = geometry->width;
            height_ = geometry->height;
        }
        std::free(geometry);
        return large;
    }

    bool Painted(xcb_window_t window) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width_, height_, ~0U),
            nullptr);
        bool painted = false;
        if (image != nullptr) {
            const std::uint8_t* data = xcb_get_image_data(image);
            const int length = xcb_get_image_data_length(image);
            // 32 bits a pixel at depth 24: blue, green, red, unused.
            for (int at = 0; at + 3 < length && !painted; at += 4) {
                painted = (data[at] | data[at + 1] | data[at + 2]) != 0;
            }
        }
        std::free(image);
        return painted;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    bool ok_ = false;
};

} // namespace bench
