// Tests of inputdev-switch run as a user runs it, against a real X server
// (Xvfb, started on a free display for these tests and stopped afterwards).
#include "support.h"

#include <gtest/gtest.h>

// After the test framework, whose templates use names that Xlib defines as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pmtest::RunOptions;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// An Xvfb server on a display it chooses itself, stopped on destruction.
class Xvfb {
public:
    Xvfb() {
        if (!on_path("Xvfb")) {
            error_ = "Xvfb is not installed (Debian package xvfb; `make deps` installs it)";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the tests
            dup2(fds[1], 3);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   nullptr);
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 30000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty())
            error_ = "Xvfb did not start";
        else
            display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

class InputdevSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_EQ(server_->error(), "") << "cannot run the X server tests"; }

    static pmtest::Result run(const std::vector<std::string>& args, std::string display = "") {
        RunOptions o;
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
    std::unique_ptr<Display, Closer> display(XOpenDisplay(server_->display().c_str()));
    ASSERT_TRUE(display);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display.get(), &count);
    ASSERT_TRUE(devices);
    const char* labels[] = {"XPointer", "XKeyboard", "XExtensionDevice", "XExtensionKeyboard",
                            "XExtensionPointer"};
    std::string expected;
    for (int i = 0; i < count; ++i) {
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
        std::multiset<std::string> theirs, ours;
        std::stringstream a(x.out), b(r.out);
        for (std::string line; std::getline(a, line);) theirs.insert(line);
        for (std::string line; std::getline(b, line);) ours.insert(line.substr(1, line.find("\"\t[") - 1));
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(InputdevSwitch, SwitchingOnTheRealServer) {
    // The server reports its pointers as use 4 and refuses the core-pointer
    // change: the refusal is reported, not taken for success.
    struct Case {
        std::string name;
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
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-l", "x"}, {"a", "b", "c"}}) {
        auto r = run(args, free_display());  // the usage check comes before any connection
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
    const std::string no_server = "unable to connect to X Server try to set the DISPLAY variable\n";
    for (const std::string& display : {free_display(), std::string("not a display")}) {
        auto r = run({"-l"}, display);
        EXPECT_EQ(r.status, 1) << display;
        EXPECT_EQ(r.out, no_server) << display;
    }
    RunOptions unset;
    unset.unset_env = {"DISPLAY"};
    auto r = pmtest::run_argv(pmtest::tool_path("inputdev-switch"), {"ids", "tablet"}, unset);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_server);
}

}  // namespace
