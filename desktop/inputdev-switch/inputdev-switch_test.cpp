// Tests of inputdev-switch run as a user runs it, against a real X server
// (Xvfb, started on a free display for these tests and stopped afterwards)
// and against a small fake server that reports chosen devices and accepts or
// refuses the core-pointer change.
#include "support.h"

#include <gtest/gtest.h>

// After the test framework, whose templates use names that Xlib defines as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pmtest::on_path;
using pmtest::RunOptions;
using pmtest::Xvfb;

// Fixture whose tests share one Xvfb, started before the first test of the suite and destroyed
// after the last, so a test must leave the server's devices as it found them. run() starts the
// program against that server unless it is given another display.
class InputdevSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server_.reset(); }
    // A server that failed to start leaves its reason in error(). The fatal assertion here makes
    // each test fail with that reason instead of running its body.
    void SetUp() override { ASSERT_EQ(server_->error(), "") << "cannot run the X server tests"; }

    static pmtest::Result run(const std::vector<std::string>& args, std::string display = "",
                              RunOptions o = {}) {
        // An empty display stands for the suite's own server, so this helper cannot run the
        // program with DISPLAY empty or unset. Whatever the caller put under DISPLAY in the
        // options is overwritten.
        o.env["DISPLAY"] = display.empty() ? server_->display() : display;
        std::vector<std::string> argv = {"ids"};
        argv.insert(argv.end(), args.begin(), args.end());
        return pmtest::run_argv(pmtest::tool_path("inputdev-switch"), argv, o);
    }

    static std::unique_ptr<Xvfb> server_;
};
std::unique_ptr<Xvfb> InputdevSwitch::server_;

// A display number that no server is using.
std::string free_display() {
    // A number counts as free only when both the socket and the lock file are absent, since either
    // one alone can mark a display as taken.
    for (int n = 4711;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

TEST_F(InputdevSwitch, ListsWhatTheServerReports) {
    auto r = run({"-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The devices as the X Input library reports them to a client of our own.
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    // The owning pointer closes the connection also when one of the assertions below leaves the
    // test early.
    std::unique_ptr<Display, Closer> display(XOpenDisplay(server_->display().c_str()));
    ASSERT_TRUE(display);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display.get(), &count);
    ASSERT_TRUE(devices);
    // The order follows the use values of the X Input headers, from IsXPointer (0) to
    // IsXExtensionPointer (4), because the use is the index into this array.
    const char* labels[] = {"XPointer", "XKeyboard", "XExtensionDevice", "XExtensionKeyboard",
                            "XExtensionPointer"};
    std::string expected;
    for (int i = 0; i < count; ++i) {
        // Keeps the index inside the five labels. A server reporting another use fails the test
        // here instead of reading past the array.
        ASSERT_TRUE(devices[i].use >= 0 && devices[i].use <= 4);
        expected.append("\"")
            .append(devices[i].name)
            .append("\"\t[")
            .append(labels[devices[i].use])
            .append("]\n");
    }
    XFreeDeviceList(devices);
    EXPECT_EQ(r.out, expected);

    // The core devices and the server's test devices are there with their uses.
    for (const char* line :
         {"\"Virtual core pointer\"\t[XPointer]\n", "\"Virtual core keyboard\"\t[XKeyboard]\n",
          "\"Virtual core XTEST pointer\"\t[XExtensionPointer]\n",
          "\"Virtual core XTEST keyboard\"\t[XExtensionKeyboard]\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;

    // The same names as the xinput tool sees (it lists them in another order).
    if (on_path("xinput")) {
        RunOptions o;
        o.env["DISPLAY"] = server_->display();
        auto x = pmtest::run_argv("/usr/bin/env", {"env", "xinput", "list", "--name-only"}, o);
        ASSERT_EQ(x.status, 0) << x.err;
        // Multisets ignore the order but still count duplicates, so two devices of the same name
        // must appear twice in both listings.
        std::multiset<std::string> theirs, ours;
        std::stringstream a(x.out), b(r.out);
        for (std::string line; std::getline(a, line);) theirs.insert(line);
        // Cuts the name out of a line such as "Virtual core pointer" followed by a tab and
        // [XPointer]: the closing quote is found at index 21, so 20 characters are taken from
        // index 1.
        for (std::string line; std::getline(b, line);) ours.insert(line.substr(1, line.find("\"\t[") - 1));
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(InputdevSwitch, SwitchingOnTheRealServer) {
    // The server reports its pointers as use 4 and refuses the core-pointer
    // change: the refusal is reported, not taken for success.
    struct Case {
        std::string name;
        // The refusal quotes the name as the server spells it, while the not-found message repeats
        // the argument as typed. The cases also show that case is ignored but the whole name must
        // match, and that core devices and extension keyboards do not qualify.
        std::string err;
    } cases[] = {
        {"VIRTUAL core xtest POINTER",
         "the X server refused to make \"Virtual core XTEST pointer\" the core pointer\n"},
        {"virtual core keyboard", "Extended device virtual core keyboard not found\n"},
        {"Virtual core pointer", "Extended device Virtual core pointer not found\n"},
        {"virtual core xtest keyboard", "Extended device virtual core xtest keyboard not found\n"},
        {"Virtual core XTEST", "Extended device Virtual core XTEST not found\n"},
        {"Virtual core XTEST pointers", "Extended device Virtual core XTEST pointers not found\n"},
        {"-list", "Extended device -list not found\n"},
        {"", "Extended device  not found\n"},
    };
    for (const auto& c : cases) {
        auto r = run({c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST_F(InputdevSwitch, UsageAndConnection) {
    const std::string usage = "usage : ids (-l | <device name>)\n";
    // No argument, two and three: anything but exactly one argument is a usage error, even when
    // the first is -l.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-l", "x"}, {"a", "b", "c"}}) {
        auto r = run(args, free_display());  // the usage check comes before any connection
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
    // This message is expected on standard output, unlike the usage text, which goes to standard
    // error.
    const std::string no_server = "unable to connect to X Server try to set the DISPLAY variable\n";
    for (const std::string& display : {free_display(), std::string("not a display")}) {
        auto r = run({"-l"}, display);
        EXPECT_EQ(r.status, 1) << display;
        EXPECT_EQ(r.out, no_server) << display;
    }
    // Goes round run(), which would set DISPLAY again.
    RunOptions unset;
    unset.unset_env = {"DISPLAY"};
    auto r = pmtest::run_argv(pmtest::tool_path("inputdev-switch"), {"ids", "tablet"}, unset);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_server);
}

// A listing or message that cannot be written fails the run with one
// message. With standard output closed the X connection must not become
// descriptor 1: the listing would go to the server and the run would hang.
TEST_F(InputdevSwitch, LostOutputIsAFailure) {
    for (const auto& s : pmtest::lost_output_cases(true)) {
        // The empty string selects the suite's server, so the listing is what gets lost. With a
        // free display it is the connection message, which is also written to standard output.
        for (const std::string& display : {std::string(), free_display()}) {
            SCOPED_TRACE(std::string(s.what) + (display.empty() ? " listing" : " no server"));
            RunOptions o;
            s.apply(o);
            // Turns a hang into a test failure, seen through timed_out.
            o.timeout_seconds = 20;
            auto r = run({"-l"}, display, o);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // A case without a reason expects standard error to stay empty, and the failure then
            // shows in the exit status alone.
            EXPECT_EQ(r.err,
                      s.reason.empty() ? "" : "ids: write error on standard output: " + s.reason + "\n");
        }
    }
    // Nothing written, nothing lost: a switch with standard output closed
    // still reports on standard error.
    RunOptions closed;
    closed.closed_fds = {1};
    auto r = run({"no such device"}, "", closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Extended device no such device not found\n");
}

// ---- a small fake X server ------------------------------------------------
//
// Speaks just enough of the core protocol and the X Input extension (version
// 1) for the program: connection set-up, the queries Xlib makes while opening
// a display, extension lookup and listing, and the device requests. It takes
// one connection on an abstract socket for a free display number, answers in
// a thread of the test, and records the device requests it was sent.

struct FakeDevice {
    std::string name;
    int use;
    // Sent as a single byte, as are the use and the length of the name, so values must stay within
    // 0 to 255.
    int id;
};

// The tests fill this by position, for example {true, kDevices, false, 1} for a server that opens
// the device and then refuses the change. Reordering the fields would silently change what those
// cases mean.
struct FakeConfig {
    bool has_input = true;
    std::vector<FakeDevice> devices;
    bool open_fails = false;
    int change_status = 0;  // Success, or the refusal status the server gives
};

// The constructor claims a display and starts the thread, which runs serve(): one accept, setup(),
// then a loop that reads a request and passes it to handle(), which hands device requests on to
// input_request(). The test's thread and the serving thread share requests_ and problem_ under the
// mutex. fd_ and sequence_ belong to the serving thread, and config_ is not changed after
// construction.
class FakeXServer {
public:
    // The numbers handed to the client in the QueryExtension reply. The client then sends its
    // device requests under kInputOpcode, which handle() dispatches on, so both places must use
    // the same constant.
    static constexpr int kInputOpcode = 131, kFirstEvent = 80, kFirstError = 150;

    explicit FakeXServer(FakeConfig config) : config_(std::move(config)) {
        // Close-on-exec keeps the listening socket out of the program under test, which is started
        // while this object lives.
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed bind leaves the socket unbound, so the same descriptor is tried with the next
        // number. If none of the numbers can be had, display_ stays empty, and the tests assert on
        // that.
        for (int n = 600; n < 1600 && display_.empty(); ++n) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            for (std::size_t i = 0; i < name.size(); ++i)
                addr.sun_path[1 + i] = name[i];  // abstract: [0] stays 0
            // In an abstract address each byte within the length belongs to the name, so the
            // length must be exact. For "/tmp/.X11-unix/X600" it is 2 + 1 + 19 = 22; passing the
            // size of the whole structure would give a name that the client does not look for.
            auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            // An abstract name does not collide with a socket file of the same path, so bind alone
            // would not notice a server that has only the file.
            if (!fs::exists(name) && bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0)
                display_ = ":" + std::to_string(n);
        }
        if (display_.empty() || listen(listener_, 1) != 0) {
            display_.clear();
            return;
        }
        // Started last, when the socket is listening and display_ has its final value, which is
        // why display() needs no lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeXServer() {
        // Wakes a thread still waiting for a client, so that the join need not sit out the poll's
        // time limit. The descriptor is closed only after the join, because until then the thread
        // may be using it.
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    const std::string& display() const { return display_; }
    // The device requests received, as "open 7", "change 7 0 1", "close 7", "list".
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Empty as long as the client has sent nothing the fake does not understand. Tests check it so
    // that a gap in the fake shows up as such and not merely as a strange result of the program.
    std::string problem() {
        std::lock_guard lock(mutex_);
        return problem_;
    }

private:
    FakeConfig config_;
    int listener_ = -1;
    std::string display_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::string problem_;
    int fd_ = -1;
    unsigned sequence_ = 0;

    void note(std::string what) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(what));
    }
    void trouble(std::string what) {
        std::lock_guard lock(mutex_);
        // Keeps the first problem, since later ones may be mere consequences of it.
        if (problem_.empty()) problem_ = std::move(what);
    }

    // A stream socket may deliver a request in pieces, so this reads on until n bytes have
    // arrived. It returns false at end of file or on an error. With n = 0 it succeeds without
    // reading, as a request with no body needs.
    bool read_exact(void* buf, std::size_t n) {
        auto* p = static_cast<unsigned char*>(buf);
        while (n > 0) {
            ssize_t got = read(fd_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void send(const std::vector<unsigned char>& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t put = write(fd_, bytes.data() + off, bytes.size() - off);
            // The client has gone. Nothing is reported here; the next read_exact() fails and ends
            // the serving loop.
            if (put <= 0) return;
            off += static_cast<std::size_t>(put);
        }
    }
    // Least significant byte first, whatever the host's order: 480 (0x01e0) is stored as e0 01.
    // The buffer must already be large enough, and setup() turns away clients that use the other
    // byte order.
    static void put16(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
        b[at] = v & 0xff;
        b[at + 1] = (v >> 8) & 0xff;
    }
    static void put32(std::vector<unsigned char>& b, std::size_t at, unsigned long v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    }
    // A reply of 32 bytes plus `extra` (padded to four bytes).
    std::vector<unsigned char> reply(unsigned data, const std::vector<unsigned char>& extra = {}) {
        // Rounds up to a multiple of four: 5 extra bytes take 8, and the length field below then
        // says 2, as it counts four-byte units beyond the first 32 bytes.
        const std::size_t padded = (extra.size() + 3) / 4 * 4;
        std::vector<unsigned char> r(32 + padded, 0);
        r[0] = 1;
        r[1] = static_cast<unsigned char>(data);
        // Xlib matches a reply to its request by this number, so it must be that of the request
        // now being handled.
        put16(r, 2, sequence_ & 0xffff);
        put32(r, 4, padded / 4);
        for (std::size_t i = 0; i < extra.size(); ++i) r[32 + i] = extra[i];
        return r;
    }

    bool setup() {
        unsigned char head[12];
        if (!read_exact(head, 12)) return false;
        if (head[0] != 'l') {
            trouble("client is not little-endian");
            return false;
        }
        // Lengths of the authorization name and data. Both are read and ignored, but they must be
        // taken off the stream, or the first request would be read from the middle of them.
        std::size_t name = head[6] | (head[7] << 8), data = head[8] | (head[9] << 8);
        // Each part is padded to four bytes on its own: an 18-byte name and 16 bytes of data take
        // 20 + 16 = 36.
        std::vector<unsigned char> auth(((name + 3) & ~3u) + ((data + 3) & ~3u));
        if (!read_exact(auth.data(), auth.size())) return false;

        // After the 8-byte prefix come 32 bytes of fixed fields, 4 of vendor, two formats of 8, a
        // screen of 40, a depth of 8 and a visual of 24, together 124. Adding a format, depth or
        // visual changes this sum, the length field and the offsets that follow.
        std::vector<unsigned char> s(8 + 124, 0);
        s[0] = 1;         // success
        put16(s, 2, 11);  // protocol 11.0
        put16(s, 6, 124 / 4);
        put32(s, 8, 1);            // release
        put32(s, 12, 0x00200000);  // resource id base
        put32(s, 16, 0x001fffff);  // resource id mask
        put16(s, 24, 4);           // vendor length
        put16(s, 26, 0xffff);      // maximum request length
        s[28] = 1;                 // screens
        s[29] = 2;                 // pixmap formats
        s[32] = 32;                // bitmap scanline unit
        s[33] = 32;                // bitmap scanline pad
        s[34] = 8;                 // min keycode
        s[35] = 255;               // max keycode
        std::copy_n("fake", 4, s.begin() + 40);
        std::size_t f = 44;
        s[f] = 1, s[f + 1] = 1, s[f + 2] = 32;         // depth 1
        s[f + 8] = 24, s[f + 9] = 32, s[f + 10] = 32;  // depth 24
        // The two formats fill bytes 44 to 59. From here the depth starts at 60 + 40 = 100 and the
        // visual at 108, ending at 132, the end of the buffer.
        std::size_t sc = 60;
        put32(s, sc, 0x100);         // root
        put32(s, sc + 4, 0x20);      // default colormap
        put32(s, sc + 8, 0xffffff);  // white
        put16(s, sc + 20, 640);
        put16(s, sc + 22, 480);
        put16(s, sc + 24, 170);
        put16(s, sc + 26, 130);
        put16(s, sc + 28, 1);
        put16(s, sc + 30, 1);
        // Must equal the id of the visual written below, because Xlib looks the root visual up
        // among those listed for the screen.
        put32(s, sc + 32, 0x21);  // root visual
        s[sc + 38] = 24;          // root depth
        s[sc + 39] = 1;           // allowed depths
        std::size_t d = sc + 40;
        s[d] = 24;
        put16(s, d + 2, 1);  // one visual
        std::size_t v = d + 8;
        put32(s, v, 0x21);
        s[v + 4] = 4;  // TrueColor
        s[v + 5] = 8;
        put16(s, v + 6, 256);
        put32(s, v + 8, 0xff0000);
        put32(s, v + 12, 0x00ff00);
        put32(s, v + 16, 0x0000ff);
        send(s);
        return true;
    }

    // The body is the request without its four-byte header, so body[0] is the first byte after the
    // length field.
    void input_request(unsigned minor, const std::vector<unsigned char>& body) {
        switch (minor) {
            case 1: {  // GetExtensionVersion: 1.5, present
                auto r = reply(1);
                put16(r, 8, 1);
                put16(r, 10, 5);
                r[12] = 1;
                send(r);
                break;
            }
            case 2: {  // ListInputDevices
                note("list");
                std::vector<unsigned char> extra;
                // The fixed 8-byte records of all devices come first, and the names follow in the
                // same order, each after a length byte, hence two loops. The tablet gives 0 0 0 0
                // 7 0 2 0 and later 6 "tablet". The sixth byte announces no input classes, so none
                // are placed between records and names.
                for (const auto& dev : config_.devices) {
                    extra.insert(extra.end(), {0, 0, 0, 0, static_cast<unsigned char>(dev.id), 0,
                                               static_cast<unsigned char>(dev.use), 0});
                }
                for (const auto& dev : config_.devices) {
                    extra.push_back(static_cast<unsigned char>(dev.name.size()));
                    extra.insert(extra.end(), dev.name.begin(), dev.name.end());
                }
                auto r = reply(2, extra);
                // The client takes the number of records from here; without it the records would
                // not be read as devices.
                r[8] = static_cast<unsigned char>(config_.devices.size());
                send(r);
                break;
            }
            case 3: {  // OpenDevice
                unsigned id = body.empty() ? 0 : body[0];
                note("open " + std::to_string(id));
                if (config_.open_fails) {
                    // The first byte stays 0, which marks an error where a reply has 1. The packet
                    // names the failing request by its sequence number, minor code 3 and major
                    // opcode.
                    std::vector<unsigned char> e(32, 0);
                    e[1] = kFirstError;  // BadDevice
                    put16(e, 2, sequence_ & 0xffff);
                    put32(e, 4, id);
                    put16(e, 8, 3);
                    e[10] = kInputOpcode;
                    send(e);
                } else {
                    send(reply(3));  // no classes
                }
                break;
            }
            // This request has no reply, so it is only recorded. Sending one would put a packet on
            // the stream that the client does not expect.
            case 4:  // CloseDevice
                note("close " + std::to_string(body.empty() ? 0 : body[0]));
                break;
            case 12: {  // ChangePointerDevice: x axis, y axis, device
                if (body.size() < 3) break;
                // The note puts the device first although it comes last on the wire: body bytes 0
                // 1 7 become "change 7 0 1".
                note("change " + std::to_string(body[2]) + " " + std::to_string(body[0]) + " " +
                     std::to_string(body[1]));
                auto r = reply(12);
                r[8] = static_cast<unsigned char>(config_.change_status);
                send(r);
                break;
            }
            // No answer is sent, so a client waiting for one stays blocked until the time limit of
            // run() ends it. The recorded problem then tells why.
            default: trouble("unexpected X Input request " + std::to_string(minor));
        }
    }

    void serve() {
        pollfd p{listener_, POLLIN, 0};
        // Gives up after 30 seconds without a client, so that a program that never connects cannot
        // keep the thread alive.
        if (poll(&p, 1, 30000) <= 0 || !(p.revents & POLLIN)) return;
        fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd_ < 0) return;
        if (setup()) {
            for (;;) {
                unsigned char head[4];
                if (!read_exact(head, 4)) break;
                // The length counts four-byte units and includes the header: a value of 2 means 8
                // bytes, of which 4 are body.
                std::size_t length = (head[2] | (head[3] << 8)) * 4u;
                // Without this check the subtraction below would wrap round to a huge size.
                if (length < 4) {
                    trouble("request without length");
                    break;
                }
                std::vector<unsigned char> body(length - 4);
                if (!read_exact(body.data(), body.size())) break;
                // Counted before handling, so the first request after the set-up is number 1, and
                // also for requests that get no reply. Otherwise later replies would carry the
                // wrong number.
                ++sequence_;
                handle(head[0], head[1], body);
            }
        }
        close(fd_);
    }

    void handle(unsigned opcode, unsigned data, const std::vector<unsigned char>& body) {
        switch (opcode) {
            case 98: {  // QueryExtension
                std::size_t n = body.size() >= 2 ? body[0] | (body[1] << 8) : 0;
                // The name follows a two-byte length and two unused bytes. The length is capped by
                // what the body holds.
                std::string name(body.begin() + 4, body.begin() + 4 + std::min(n, body.size() - 4));
                auto r = reply(0);
                // Any other extension is answered with a zero reply, meaning not present, so Xlib
                // does without it.
                if (name == "XInputExtension" && config_.has_input) {
                    r[8] = 1;
                    r[9] = kInputOpcode;
                    r[10] = kFirstEvent;
                    r[11] = kFirstError;
                }
                send(r);
                break;
            }
            case 99: {  // ListExtensions
                // The second name begins with the real one. A client that compared only that
                // beginning would find the extension even when has_input is false.
                std::vector<std::string> names = {"BIG-FAKE", "XInputExtensionX"};
                if (config_.has_input) names.push_back("XInputExtension");
                std::vector<unsigned char> extra;
                for (const auto& n : names) {
                    extra.push_back(static_cast<unsigned char>(n.size()));
                    extra.insert(extra.end(), n.begin(), n.end());
                }
                send(reply(static_cast<unsigned>(names.size()), extra));
                break;
            }
            // A reply of zeros serves both: for a property it means that none exists, and Xlib
            // uses the focus query mainly as a round trip whose content does not matter.
            case 20:  // GetProperty: no such property
            case 43:  // GetInputFocus
                send(reply(0));
                break;
            // Neither has a reply; they are accepted so that they do not count as trouble.
            case 55:  // CreateGC
            case 60:  // FreeGC
                break;
            case kInputOpcode: input_request(data, body); break;
            default: trouble("unexpected request " + std::to_string(opcode));
        }
    }
};

class InputdevSwitchFake : public ::testing::Test {
protected:
    static pmtest::Result run(FakeXServer& server, const std::vector<std::string>& args) {
        RunOptions o;
        o.env["DISPLAY"] = server.display();
        // Keeps the authority file of whoever runs the tests out of the connection set-up.
        o.env["XAUTHORITY"] = "/dev/null";
        o.timeout_seconds = 20;
        std::vector<std::string> argv = {"ids"};
        argv.insert(argv.end(), args.begin(), args.end());
        return pmtest::run_argv(pmtest::tool_path("inputdev-switch"), argv, o);
    }
};

// Covers the five defined uses, one value outside them (9) and an empty name. The ids differ from
// the positions in the list, so a program that mixed up the two would open the wrong device.
const std::vector<FakeDevice> kDevices = {
    {"Mouse", IsXPointer, 2},           {"Keys", IsXKeyboard, 3},
    {"tablet", IsXExtensionDevice, 7},  {"Pad keys", IsXExtensionKeyboard, 8},
    {"Stylus", IsXExtensionPointer, 9}, {"odd", 9, 10},
    {"", IsXExtensionDevice, 11},
};

TEST_F(InputdevSwitchFake, ListingLabelsEveryUse) {
    FakeXServer server({true, kDevices});
    ASSERT_FALSE(server.display().empty());
    auto r = run(server, {"-l"});
    EXPECT_EQ(server.problem(), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\"Mouse\"\t[XPointer]\n"
              "\"Keys\"\t[XKeyboard]\n"
              "\"tablet\"\t[XExtensionDevice]\n"
              "\"Pad keys\"\t[XExtensionKeyboard]\n"
              "\"Stylus\"\t[XExtensionPointer]\n"
              "\"odd\"\t[invalid value]\n"
              "\"\"\t[XExtensionDevice]\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(InputdevSwitchFake, AcceptedChangeExitsZero) {
    struct Case {
        std::vector<FakeDevice> devices;
        std::string name;
        std::string change;
    } cases[] = {
        {kDevices, "TABLET", "change 7 0 1"},
        {kDevices, "stylus", "change 9 0 1"},
        {kDevices, "", "change 11 0 1"},  // an empty name equals only an empty name
        // The first matching extension device wins; the keyboard is passed over.
        {{{"pen", IsXKeyboard, 3}, {"PEN", IsXExtensionPointer, 5}, {"Pen", IsXExtensionDevice, 6}},
         "pEn",
         "change 5 0 1"},
    };
    // Each case gets a new server, because one accepts a single connection and its record of
    // requests starts empty.
    for (const auto& c : cases) {
        FakeXServer server({true, c.devices});
        ASSERT_FALSE(server.display().empty());
        auto r = run(server, {c.name});
        EXPECT_EQ(server.problem(), "");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        auto requests = server.requests();
        // At least three, not exactly: a close may follow. The assertion also guards the indexing
        // below.
        ASSERT_GE(requests.size(), 3u) << c.name;
        EXPECT_EQ(requests[0], "list");
        // Takes the id out of the expected change: "change " is 7 characters long, so "change 11 0
        // 1" has its next space at 9 and yields the 2 characters "11".
        EXPECT_EQ(requests[1], "open " + c.change.substr(7, c.change.find(' ', 7) - 7));
        EXPECT_EQ(requests[2], c.change);
    }
}

TEST_F(InputdevSwitchFake, RefusalsAndMissingExtension) {
    struct Case {
        FakeConfig config;
        std::string name;
        std::string err;
    } cases[] = {
        {{false, kDevices}, "-l", "No XInput extension available\n"},
        {{false, kDevices}, "tablet", "No XInput extension available\n"},
        {{true, kDevices, true}, "tablet", "error opening device\n"},
        {{true, kDevices, false, 1}, "tablet", "the X server refused to make \"tablet\" the core pointer\n"},
        {{true, kDevices}, "pad keys", "Extended device pad keys not found\n"},
        {{true, kDevices}, "mouse", "Extended device mouse not found\n"},
        {{true, kDevices}, "ODD", "Extended device ODD not found\n"},
    };
    for (const auto& c : cases) {
        FakeXServer server(c.config);
        ASSERT_FALSE(server.display().empty());
        auto r = run(server, {c.name});
        EXPECT_EQ(server.problem(), "");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // Without the extension the program must stop before it sends any device request.
        if (!c.config.has_input) {
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

}  // namespace
