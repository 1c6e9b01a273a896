/*
 * Opens the joysticks of SDL 1.2 once, in the constructor, and pairs each with a Linux event
 * device that supplies its identifiers, driver and rumble. Axes, buttons and hats are then read
 * through the SDL handle after update has polled, while rumble goes past SDL straight to the event
 * device. Each list entry owns its SDL handle and, where rumble is offered, an open descriptor and
 * the effect uploaded to it; the destructor gives all of them back. The list never changes after
 * construction, so joystick numbers stay valid.
 */
#include "platform/gamepad/SDLJoystickSource.h"

#include <SDL/SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Also the size of the claimed list, which is indexed by event device number.
constexpr int MaxEventDevices = 64;

bool testBit(const unsigned long* bits, unsigned bit) {
    constexpr unsigned perLong = sizeof(unsigned long) * CHAR_BIT;
    return (bits[bit / perLong] >> (bit % perLong)) & 1UL;
}

// The kernel driver of an event device, from its sysfs link ("xpad" for Xbox pads).
std::string eventDeviceDriver(int number) {
    char link[96];
    std::snprintf(link, sizeof(link), "/sys/class/input/event%d/device/device/driver", number);
    char target[256];
    // readlink writes no terminator, so one byte is left free for it.
    const ssize_t length = readlink(link, target, sizeof(target) - 1);
    if (length <= 0) return {};
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

bool offersRumble(int fd) {
    // One bit for each effect code, rounded up to whole longs, which is the unit testBit reads.
    unsigned long bits[(FF_MAX + 1 + sizeof(unsigned long) * CHAR_BIT - 1) /
                       (sizeof(unsigned long) * CHAR_BIT)] = {};
    return ioctl(fd, EVIOCGBIT(EV_FF, sizeof(bits)), bits) >= 0 && testBit(bits, FF_RUMBLE);
}

// Fills in what SDL 1.2 does not tell from the first unclaimed event device whose name
// matches; SDL numbers its joysticks in the same order.
void describeFromEventDevice(const char* name, std::vector<bool>& claimed, JoystickInfo& info,
                             int& eventFd) {
    for (int number = 0; number < MaxEventDevices; ++number) {
        // A claimed device is passed over, so two pads of the same name end up with different
        // event devices.
        if (claimed[number]) continue;
        char path[32];
        std::snprintf(path, sizeof(path), "/dev/input/event%d", number);
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        const bool writable = fd >= 0;
        // Read-only access still gives name and identifiers, but playing effects needs writing, so
        // rumble is then reported as absent.
        if (!writable) fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        char deviceName[256] = {};
        // The last byte is kept out of the request and stays zero, so even a cut name is
        // terminated.
        if (ioctl(fd, EVIOCGNAME(sizeof(deviceName) - 1), deviceName) < 0 ||
            std::strcmp(deviceName, name) != 0) {
            close(fd);
            continue;
        }
        claimed[number] = true;
        input_id id{};
        if (ioctl(fd, EVIOCGID, &id) >= 0) {
            info.vendor = id.vendor;
            info.product = id.product;
        }
        info.xinput = eventDeviceDriver(number) == "xpad";
        info.rumble = writable && offersRumble(fd);
        // With rumble the open descriptor passes to the caller; otherwise it has served its
        // purpose and is closed here.
        if (info.rumble) {
            eventFd = fd;
        } else {
            close(fd);
        }
        return;
    }
}

void writeEvent(int fd, u16 type, u16 code, i32 value) {
    // Zeroed first so that the time stamp holds no stray stack contents.
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    // A lost rumble command is harmless: the next one replaces it.
    [[maybe_unused]] const ssize_t written = write(fd, &event, sizeof(event));
}
} // namespace

SDLJoystickSource::SDLJoystickSource() {
    // A subsystem that was already running belongs to someone else, so startedSubsystem stays
    // false and the destructor leaves it on.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
        startedSubsystem = true;
    }
    // Joysticks are polled once per frame; their events would only fill the queue.
    SDL_JoystickEventState(SDL_IGNORE);
    std::vector<bool> claimed(MaxEventDevices, false);
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        Joystick joystick;
        joystick.handle = SDL_JoystickOpen(index);
        // A joystick that fails to open is left out, so numbers here can be lower than SDL's own
        // indices.
        if (!joystick.handle) continue;
        const char* name = SDL_JoystickName(index);
        joystick.info.name = name ? name : "";
        joystick.info.numAxes = static_cast<u32>(SDL_JoystickNumAxes(joystick.handle));
        joystick.info.numButtons = static_cast<u32>(SDL_JoystickNumButtons(joystick.handle));
        joystick.info.numHats = static_cast<u32>(SDL_JoystickNumHats(joystick.handle));
        describeFromEventDevice(joystick.info.name.c_str(), claimed, joystick.info,
                                joystick.eventFd);
        joysticks.push_back(joystick);
    }
}

// The effect is removed while its descriptor is still open, and the handles are closed before the
// subsystem quits.
SDLJoystickSource::~SDLJoystickSource() {
    for (Joystick& joystick : joysticks) {
        if (joystick.eventFd >= 0) {
            if (joystick.effectId >= 0) ioctl(joystick.eventFd, EVIOCRMFF, joystick.effectId);
            close(joystick.eventFd);
        }
        SDL_JoystickClose(joystick.handle);
    }
    if (startedSubsystem) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

const JoystickInfo& SDLJoystickSource::getInfo(u32 joystick) const {
    // An unknown number throws std::out_of_range here, whereas the value getters return zero or
    // false.
    return joysticks.at(joystick).info;
}

void SDLJoystickSource::update() {
    if (!joysticks.empty()) SDL_JoystickUpdate();
}

bool SDLJoystickSource::isAttached(u32 joystick) const {
    return joystick < joysticks.size();
}

i16 SDLJoystickSource::getAxis(u32 joystick, u32 axis) const {
    if (joystick >= joysticks.size()) return 0;
    return SDL_JoystickGetAxis(joysticks[joystick].handle, static_cast<int>(axis));
}

bool SDLJoystickSource::getButton(u32 joystick, u32 button) const {
    if (joystick >= joysticks.size()) return false;
    return SDL_JoystickGetButton(joysticks[joystick].handle, static_cast<int>(button)) != 0;
}

u8 SDLJoystickSource::getHat(u32 joystick, u32 hat) const {
    if (joystick >= joysticks.size()) return 0;
    return SDL_JoystickGetHat(joysticks[joystick].handle, static_cast<int>(hat));
}

void SDLJoystickSource::setRumble(u32 joystick, u16 strong, u16 weak, u32 durationMs) {
    if (joystick >= joysticks.size()) return;
    Joystick& pad = joysticks[joystick];
    if (pad.eventFd < 0) return;
    // A steady strength is sent every frame; the driver is only told of changes.
    if (durationMs == 0 && pad.durationMs == 0 && strong == pad.strong && weak == pad.weak &&
        pad.effectId >= 0) {
        // A timed rumble never gets here, so sending it again restarts its full length.
        return;
    }
    pad.strong = strong;
    pad.weak = weak;
    pad.durationMs = durationMs;
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    // With -1 the kernel creates an effect and writes its id back; with a stored id it changes
    // that effect, so a pad uses one slot.
    effect.id = pad.effectId;
    effect.u.rumble.strong_magnitude = strong;
    effect.u.rumble.weak_magnitude = weak;
    // The field has 16 bits: 70000 ms is cut to 65535 instead of wrapping to 4464.
    effect.replay.length = static_cast<u16>(durationMs > 0xFFFF ? 0xFFFF : durationMs);
    if (ioctl(pad.eventFd, EVIOCSFF, &effect) < 0) return;
    pad.effectId = effect.id;
    // A value of 1 plays the effect once and 0 stops it.
    writeEvent(pad.eventFd, EV_FF, static_cast<u16>(pad.effectId),
               strong != 0 || weak != 0 ? 1 : 0);
}
