// Listing PipeWire's camera nodes through its registry.
#include "linux_camera/pipewire/pipewire_cameras.h"

// PipeWire's method macros (pw_core_add_listener, pw_loop_enter, ...) are GNU statement
// expressions, which clang's -Wpedantic reports wherever they are used.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

#include <spa/pod/pod.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "linux_camera/pipewire/pipewire_api.h"

namespace linuxcam {
namespace {

// The N of a /dev/videoN path; LONG_MAX for anything else, which sorts it last.
long nodeNumber(const std::string& path) {
    static const std::string prefix = "/dev/video";
    // At least one and at most six characters after the prefix: "/dev/video" alone has no number,
    // and six digits (999999 at most) always fit a long, so strtol below cannot overflow.
    if (path.size() <= prefix.size() || path.size() > prefix.size() + 6 ||
        path.compare(0, prefix.size(), prefix) != 0) {
        return LONG_MAX;
    }
    const std::string digits = path.substr(prefix.size());
    // Only decimal digits pass, so "/dev/video1a" or "/dev/video-1" sort last instead of being
    // read as 1 or -1 by strtol.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return LONG_MAX;
    }
    return std::strtol(digits.c_str(), nullptr, 10);
}

// A null dict and an absent key both give the empty string, which the callers treat as a property
// not given.
std::string lookup(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? value : std::string();
}

// One node being asked about itself.
struct NodeProbe {
    // Filled first from the global's properties in Registry::onGlobal, then updated from the
    // node's info events.
    PipeWireCamera camera;
    UniqueProxy proxy;
    spa_hook listener{};
    bool listening = false;
    // Copied from the registry; askedOffers makes the EnumFormat request go out once, however many
    // info events arrive.
    bool withOffers = false;
    bool askedOffers = false;

    // The body runs before the members are destroyed, so the hook is removed before proxy's
    // deleter destroys the node it listens on.
    ~NodeProbe() {
        if (listening) spa_hook_remove(&listener);
    }

    // The first info event also asks for the formats, so their answer comes one round trip after
    // the info, which is why listPipeWireCameras makes a third trip.
    static void onInfo(void* data, const pw_node_info* info) {
        auto* probe = static_cast<NodeProbe*>(data);
        if (info == nullptr) return;
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
            PipeWireCamera& camera = probe->camera;
            camera.name = lookup(info->props, PW_KEY_NODE_DESCRIPTION);
            if (camera.name.empty()) camera.name = lookup(info->props, PW_KEY_NODE_NICK);
            if (camera.name.empty()) camera.name = lookup(info->props, PW_KEY_NODE_NAME);
            camera.busInfo = lookup(info->props, "api.v4l2.cap.bus_info");
            const std::string path = lookup(info->props, PW_KEY_OBJECT_PATH);
            // Path and serial keep the global's values when the info lacks them, while name and
            // bus info are replaced, even by an empty string.
            if (!path.empty()) camera.objectPath = path;
            const std::string serial = lookup(info->props, PW_KEY_OBJECT_SERIAL);
            if (!serial.empty()) camera.serial = serial;
        }
        if (probe->withOffers && !probe->askedOffers) {
            probe->askedOffers = true;
            // Indexes 0 to UINT32_MAX with no filter: every EnumFormat param the node has, each
            // delivered through onParam.
            pw_node_enum_params(reinterpret_cast<pw_node*>(probe->proxy.get()), 0,
                                SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        }
    }

    static void onParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                        std::uint32_t /*next*/, const spa_pod* param) {
        auto* probe = static_cast<NodeProbe*>(data);
        if (id != SPA_PARAM_EnumFormat || param == nullptr) return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
        // SPA_POD_SIZE counts the header and the body, so each copy is a whole pod that outlives
        // the event and can be parsed again later.
        probe->camera.offers.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
    }
};

struct Registry {
    PipeWireConnection* connection = nullptr;
    bool withOffers = false;
    UniqueProxy proxy;
    spa_hook listener{};
    bool listening = false;
    // Each probe is held by pointer because its address is the listener's data; the vector may
    // move its elements as it grows, but not the probes.
    std::vector<std::unique_ptr<NodeProbe>> nodes;

    ~Registry() {
        // The nodes first: their proxies hang off the connection, not the registry.
        nodes.clear();
        // Removed in the body, so before proxy's deleter destroys the registry proxy with the
        // members.
        if (listening) spa_hook_remove(&listener);
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                         const char* type, std::uint32_t /*version*/, const spa_dict* props) {
        auto* registry = static_cast<Registry*>(data);
        // Only nodes whose media.class is exactly Video/Source are probed; every other global is
        // ignored.
        if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
        if (lookup(props, PW_KEY_MEDIA_CLASS) != "Video/Source") return;
        auto probe = std::make_unique<NodeProbe>();
        probe->camera.id = id;
        probe->camera.serial = lookup(props, PW_KEY_OBJECT_SERIAL);
        probe->camera.objectPath = lookup(props, PW_KEY_OBJECT_PATH);
        probe->camera.name = lookup(props, PW_KEY_NODE_DESCRIPTION);
        probe->withOffers = registry->withOffers;
        auto* node = static_cast<pw_proxy*>(
            pw_registry_bind(reinterpret_cast<pw_registry*>(registry->proxy.get()), id,
                             PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        // When binding fails the probe is discarded, and that node is simply not listed.
        if (node == nullptr) return;
        probe->proxy = UniqueProxy(node, ProxyDeleter{&registry->connection->api()});
        // One table serves all probes and is built once; the data pointer given to
        // pw_node_add_listener tells them apart.
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = NodeProbe::onInfo;
            e.param = NodeProbe::onParam;
            return e;
        }();
        pw_node_add_listener(reinterpret_cast<pw_node*>(node), &probe->listener, &events,
                             probe.get());
        probe->listening = true;
        registry->nodes.push_back(std::move(probe));
    }
};

}  // namespace

std::string devicePathOf(const PipeWireCamera& camera) {
    static const std::string prefix = "v4l2:";
    // Anything not starting with "v4l2:" gives an empty path, as does "v4l2:" alone.
    if (camera.objectPath.compare(0, prefix.size(), prefix) != 0) return std::string();
    return camera.objectPath.substr(prefix.size());
}

void orderCameras(std::vector<PipeWireCamera>* cameras) {
    // First pass: by device node number, then id; cameras with no /dev/videoN path get LONG_MAX
    // and end up last, ordered by id.
    std::sort(cameras->begin(), cameras->end(),
              [](const PipeWireCamera& a, const PipeWireCamera& b) {
                  const long na = nodeNumber(devicePathOf(a)), nb = nodeNumber(devicePathOf(b));
                  if (na != nb) return na < nb;
                  return a.id < b.id;
              });
    // As listCameras: bus info first, in its order; a stable sort keeps node order among ties.
    std::stable_sort(cameras->begin(), cameras->end(),
                     [](const PipeWireCamera& a, const PipeWireCamera& b) {
                         if (a.busInfo.empty() || b.busInfo.empty()) {
                             // Cameras with bus info go before those without, and two without
                             // compare equal, keeping their first-pass order. Example: A (bus X,
                             // video2), B (no bus, video0), C (bus X, video1) become B, C, A after
                             // the first pass and C, A, B after this one.
                             return !a.busInfo.empty() && b.busInfo.empty();
                         }
                         return busOrderBefore(a.busInfo, b.busInfo);
                     });
}

const PipeWireCamera* matchingCamera(const std::vector<PipeWireCamera>& cameras,
                                     const CameraNode& node) {
    const PipeWireCamera* sameBus = nullptr;
    // With bus info on the V4L2 node, a camera of the same bus and path is returned at once,
    // otherwise the first of the same bus; a camera on another bus never matches, even on the same
    // path. Without bus info, only the path decides. Example: node {X, /dev/video2} and cameras
    // [{X, video0}, {X, video2}] give the second.
    for (const PipeWireCamera& camera : cameras) {
        const bool samePath = devicePathOf(camera) == node.path;
        if (!node.busInfo.empty() && camera.busInfo == node.busInfo) {
            if (samePath) return &camera;
            if (sameBus == nullptr) sameBus = &camera;
        } else if (node.busInfo.empty() && samePath) {
            return &camera;
        }
    }
    return sameBus;
}

std::vector<PipeWireCamera> listPipeWireCameras(PipeWireConnection& connection, bool withOffers,
                                                int timeoutMs, bool* answered) {
    std::vector<PipeWireCamera> cameras;
    // Cleared first, so every early return reports no answer.
    if (answered != nullptr) *answered = false;
    if (!connection.valid()) return cameras;
    Registry registry;
    registry.connection = &connection;
    registry.withOffers = withOffers;
    auto* proxy = reinterpret_cast<pw_proxy*>(
        pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0));
    if (proxy == nullptr) return cameras;
    registry.proxy = UniqueProxy(proxy, ProxyDeleter{&connection.api()});
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = Registry::onGlobal;
        return e;
    }();
    pw_registry_add_listener(reinterpret_cast<pw_registry*>(proxy), &registry.listener, &events,
                             &registry);
    registry.listening = true;
    // The globals; then each bound node's info, which asks for its formats; then those.
    const int step = std::max(timeoutMs / 3, 1);
    for (int trip = 0; trip < 3; ++trip) {
        // A failed or late trip returns the still-empty list, so partial results are never given.
        if (!connection.roundTrip(step)) return cameras;
    }
    if (answered != nullptr) *answered = true;
    // Copied while the probes live: the registry, its node proxies and their hooks are destroyed
    // on return.
    for (const auto& node : registry.nodes) cameras.push_back(node->camera);
    orderCameras(&cameras);
    return cameras;
}

}  // namespace linuxcam
