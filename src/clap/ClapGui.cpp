/*
 * Embeds the processor's editor in a host-provided X11 window through CLAP's GUI extension.
 * createGui builds an EditorWrapper only on the message thread and only when the event loop can
 * run, and the size, parent and visibility calls return false until it exists. Size requests go
 * through adjustGuiSize, which caps them at 65536 and lets the wrapper constrain them. After
 * resizing, parenting or showing, the event loop is pumped with dispatchAll. guiScale is kept even
 * while there is no editor and is applied when one is made.
 */
#include "clap/ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace quenor::clap
{

bool ClapPluginInstance::isGuiApiSupported(const char* api, bool isFloating) const
{
    // Only embedded X11 windows are offered, and only when the processor has an editor and the
    // event loop can run.
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && ! isFloating && processor->hasEditor()
           && eventLoop != nullptr && eventLoop->canRun();
}

bool ClapPluginInstance::createGui(const char* api, bool isFloating)
{
    // A second create while a GUI exists is refused, as is any call made off the message thread.
    if (editorWrapper != nullptr || ! isGuiApiSupported(api, isFloating)
        || ! juce::MessageManager::existsAndIsCurrentThread())
        return false;

    // The editor uses this callback to ask the host for a new size; it gives false when the host
    // has no GUI interface or no request_resize.
    editorWrapper = std::make_unique<EditorWrapper>(*processor, [this](int width, int height) {
        return hostGui != nullptr && hostGui->request_resize != nullptr
               && hostGui->request_resize(&host, (uint32_t) width, (uint32_t) height);
    });

    // A wrapper that ended up without an editor is dropped, so the other calls keep returning
    // false.
    if (! editorWrapper->hasEditor())
    {
        editorWrapper.reset();
        return false;
    }

    // A scale set before the GUI existed is applied here.
    if (guiScale != 1.0f)
        editorWrapper->setEditorScale(guiScale);

    eventLoop->synchroniseDescriptors();
    eventLoop->setEditorOpen(true);
    return true;
}

void ClapPluginInstance::destroyGui()
{
    if (editorWrapper == nullptr)
        return;

    editorWrapper.reset();
    eventLoop->dispatchAll();
    eventLoop->setEditorOpen(false);
}

bool ClapPluginInstance::setGuiScale(double scale)
{
    // NaN, infinities, zero, negatives and scales above 16 are rejected; for example 2.0 is kept,
    // while 0 or 20 return false.
    if (! std::isfinite(scale) || scale <= 0.0 || scale > 16.0)
        return false;

    guiScale = (float) scale;

    if (editorWrapper != nullptr)
        editorWrapper->setEditorScale(guiScale);

    return true;
}

bool ClapPluginInstance::getGuiSize(uint32_t& width, uint32_t& height) const
{
    if (editorWrapper == nullptr)
        return false;

    const auto size = editorWrapper->getSizeToContainEditor();
    // Negative sizes are clamped to 0 before the unsigned cast.
    width = (uint32_t) std::max(0, size.getWidth());
    height = (uint32_t) std::max(0, size.getHeight());
    return true;
}

bool ClapPluginInstance::getGuiResizeHints(clap_gui_resize_hints_t& hints) const
{
    if (editorWrapper == nullptr)
        return false;

    hints = {};
    hints.can_resize_horizontally = hints.can_resize_vertically = editorWrapper->isResizable();

    // A fixed aspect ratio is reported as a reduced fraction: 1.5 gives 1500/1000 with a gcd of
    // 500, so 3:2.
    if (auto* constrainer = editorWrapper->getEditor()->getConstrainer(); constrainer != nullptr
                                                                        && constrainer->getFixedAspectRatio() > 0.0)
    {
        const auto width = (uint32_t) std::lround(constrainer->getFixedAspectRatio() * 1000.0);
        const auto divisor = std::gcd(width, 1000u);
        hints.preserve_aspect_ratio = true;
        hints.aspect_ratio_width = width / divisor;
        hints.aspect_ratio_height = 1000u / divisor;
    }

    return true;
}

bool ClapPluginInstance::adjustGuiSize(uint32_t& width, uint32_t& height) const
{
    if (editorWrapper == nullptr)
        return false;

    // Host sizes are capped at 65536 before the int cast, so large unsigned values cannot turn
    // negative.
    const auto size = editorWrapper->constrainHostSize((int) std::min<uint32_t>(width, 1u << 16),
                                                       (int) std::min<uint32_t>(height, 1u << 16));
    width = (uint32_t) size.getWidth();
    height = (uint32_t) size.getHeight();
    return true;
}

bool ClapPluginInstance::setGuiSize(uint32_t width, uint32_t height)
{
    if (editorWrapper == nullptr)
        return false;

    auto adjustedWidth = width;
    auto adjustedHeight = height;
    adjustGuiSize(adjustedWidth, adjustedHeight);

    // A fixed-size editor accepts only a size that constraining leaves unchanged, and the window
    // is not touched.
    if (! editorWrapper->isResizable())
        return adjustedWidth == width && adjustedHeight == height;

    editorWrapper->setHostSize((int) adjustedWidth, (int) adjustedHeight);
    eventLoop->dispatchAll();
    return true;
}

bool ClapPluginInstance::setGuiParent(const clap_window_t* window)
{
    // Needs an existing GUI and an X11 window with a nonzero handle.
    if (editorWrapper == nullptr || window == nullptr || window->api == nullptr
        || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0)
        return false;

    // The X11 window id is passed as the native parent handle; if the editor is not on the desktop
    // afterwards, the call fails.
    editorWrapper->addToDesktop(0, reinterpret_cast<void*>(window->x11));

    if (! editorWrapper->isOnDesktop())
        return false;

    editorWrapper->setVisible(true);
    eventLoop->synchroniseDescriptors();
    eventLoop->dispatchAll();
    return true;
}

bool ClapPluginInstance::setGuiVisible(bool visible)
{
    if (editorWrapper == nullptr)
        return false;

    editorWrapper->setVisible(visible);
    eventLoop->dispatchAll();
    return true;
}

const clap_plugin_gui_t ClapPluginInstance::guiExtension {
    [](const clap_plugin_t* p, const char* api, bool isFloating) { return from(p)->isGuiApiSupported(api, isFloating); },
    [](const clap_plugin_t*, const char** api, bool* isFloating) {
        // Reports embedded X11 as the preferred API; null out-pointers fail.
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [](const clap_plugin_t* p, const char* api, bool isFloating) { return from(p)->createGui(api, isFloating); },
    [](const clap_plugin_t* p) { from(p)->destroyGui(); },
    [](const clap_plugin_t* p, double scale) { return from(p)->setGuiScale(scale); },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        // Null out-pointers are refused before the instance is touched.
        return width != nullptr && height != nullptr && from(p)->getGuiSize(*width, *height);
    },
    [](const clap_plugin_t* p) { return from(p)->editorWrapper != nullptr && from(p)->editorWrapper->isResizable(); },
    [](const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
        return hints != nullptr && from(p)->getGuiResizeHints(*hints);
    },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        return width != nullptr && height != nullptr && from(p)->adjustGuiSize(*width, *height);
    },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) { return from(p)->setGuiSize(width, height); },
    [](const clap_plugin_t* p, const clap_window_t* window) { return from(p)->setGuiParent(window); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },  // embedded only, never floating
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return from(p)->setGuiVisible(true); },
    [](const clap_plugin_t* p) { return from(p)->setGuiVisible(false); },
};

}  // namespace quenor::clap
