// Passwords in the desktop's keyring: a real GNOME Keyring on a private
// session bus, unlocked for the test. The list file holds a reference where
// the protected password was; the keyring alone holds the password (read back
// by libsecret's own secret-tool); moving to the key file and back keeps it;
// a locked keyring is reported, never bypassed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "engine/Main_Object.h"
#include "engine/SyncroList.h"
#include "platform/SecretService.h"
#include "platform/Secrets.h"
#include "tests/desktop/DesktopProcesses.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/TestEnv.h"

namespace {

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        // GDBus keeps the first session bus of a process: one case per
        // process, as ctest runs them.
        static int cases = 0;
        if (++cases > 1) GTEST_SKIP() << "run one keyring case per process (ctest does)";
        SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
        const std::string home = folder.Path() + "home";
        std::filesystem::create_directories(home + "/run");
        std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
        ASSERT_TRUE(bus.Start(folder.Path() + "bus.log"));
        env_ = "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() + "' HOME='" + home +
               "' XDG_DATA_HOME='" + home + "/data' XDG_RUNTIME_DIR='" + home + "/run' ";
        // Unlocked with a password of the test's, on stdin; in the foreground
        // so the test stops it by its own PID.
        ASSERT_TRUE(keyring.Start(
            {"sh", "-c",
             "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF\n"
             "test-login\nEOF\n"},
            {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()},
             {"HOME", home},
             {"XDG_DATA_HOME", home + "/data"},
             {"XDG_RUNTIME_DIR", home + "/run"}},
            folder.Path() + "keyring.log"));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Provided() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(Provided()) << RunShellCommand("cat '" + folder.Path() + "keyring.log'").out;
    }
    void TearDown() override {
        if (!keyring.Running()) return;
        KeyringClearForTests();
        UseSecretBackend(SecretBackend::KeyFile);
        keyring.Stop();
        bus.Stop();
        SetSecretKeyPathForTests("");
    }
    // The provider owns its name (not merely activatable).
    bool Provided() {
        return RunShellCommand(env_ +
                               "timeout 5 /usr/bin/python3 -c \"import dbus; "
                               "print(dbus.SessionBus().name_has_owner("
                               "'org.freedesktop.secrets'))\"")
                   .out.find("True") != std::string::npos;
    }
    std::string SecretToolLookup(const std::string& reference) {
        return RunShellCommand(env_ + "timeout 10 secret-tool lookup application quillbox ref " +
                               reference)
            .out;
    }
    // A list of one POP3 checker with `password`, saved.
    void SaveOne(const std::string& password) {
        TSyncro_List list;
        auto item = LoopbackChecker("Home", 1110, "joe", password);
        item->FPeriod = 7;
        list.Append(std::move(item));
        list.SaveItems();
    }
    // The one item of the saved list, loaded.
    struct Loaded {
        std::string password;
        SecretProblem problem;
        int32_t port, period;
        std::string user;
    };
    Loaded LoadOne() {
        TSyncro_List list;
        EXPECT_TRUE(list.LoadItems().ok);
        auto& item = dynamic_cast<TPOP3Checker&>(list.Items(0));
        Loaded l{item.FPassword, item.passwordProblem_, item.FPort, item.FPeriod.load(),
                 item.FUserName};
        list.Clear();
        return l;
    }
    std::string ListFile() { return folder.ReadFile("ini/poplist.ini"); }
    static std::string ReferenceIn(const std::string& bytes) {
        std::smatch m;
        const std::string text = bytes;
        return std::regex_search(text, m, std::regex("qbkr1:([0-9a-f]{32})")) ? m[1].str() : "";
    }

    ScopedEnv busEnv_{"DBUS_SESSION_BUS_ADDRESS", "QUILLBOX_SECRETS"};
    ScratchFolder folder;
    SessionBus bus;
    ChildProcess keyring;
    std::string env_;
};

TEST_F(Keyring, PasswordsLiveInTheKeyringAndSurviveMovesBetweenBackEnds) {
    EXPECT_TRUE(SecretServicePresent());
    ASSERT_EQ(ChooseSecretBackend(), SecretBackend::Keyring);
    SaveOne("pw-in-ring");
    const std::string stored = ListFile();
    const std::string reference = ReferenceIn(stored);
    ASSERT_FALSE(reference.empty()) << stored;
    EXPECT_EQ(stored.find("pw-in-ring"), std::string::npos);
    EXPECT_EQ(stored.find(kProtectedPrefix), std::string::npos);
    EXPECT_EQ(SecretToolLookup(reference), "pw-in-ring");
    Loaded back = LoadOne();
    EXPECT_EQ(back.password, "pw-in-ring");
    EXPECT_EQ(back.problem, SecretProblem::None);
    // Saving again keeps the reference: no new keyring entry per save.
    SaveOne("pw-in-ring");
    EXPECT_EQ(ListFile(), stored);

    // To the key file: the password moves out of the keyring's reference.
    UseSecretBackend(SecretBackend::KeyFile);
    {
        TSyncro_List list;
        ASSERT_TRUE(list.LoadItems().ok);
        list.SaveItems();
    }
    EXPECT_EQ(ReferenceIn(ListFile()), "");
    EXPECT_NE(ListFile().find(kProtectedPrefix), std::string::npos);
    EXPECT_EQ(LoadOne().password, "pw-in-ring");
    // And back.
    UseSecretBackend(SecretBackend::Keyring);
    {
        TSyncro_List list;
        ASSERT_TRUE(list.LoadItems().ok);
        list.SaveItems();
    }
    const std::string again = ReferenceIn(ListFile());
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(SecretToolLookup(again), "pw-in-ring");
    EXPECT_EQ(LoadOne().password, "pw-in-ring");

    // On a desktop without a keyring the reference is kept byte for byte and
    // the record's other fields read as written.
    const std::string withReference = ListFile();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(ChooseSecretBackend(), SecretBackend::KeyFile);
    Loaded without = LoadOne();
    EXPECT_EQ(without.password, "");
    EXPECT_EQ(without.problem, SecretProblem::KeyringUnavailable);
    EXPECT_EQ(without.port, 1110);
    EXPECT_EQ(without.period, 7);
    EXPECT_EQ(without.user, "joe");
    {
        TSyncro_List list;
        ASSERT_TRUE(list.LoadItems().ok);
        list.SaveItems();
    }
    EXPECT_EQ(ListFile(), withReference);
    EXPECT_EQ(UnreadablePasswordStatus(SecretProblem::KeyringUnavailable),
              "ERROR: the stored password cannot be read (no keyring on this desktop)");
}

TEST_F(Keyring, ALockedKeyringIsReportedNeverBypassed) {
    ASSERT_EQ(ChooseSecretBackend(), SecretBackend::Keyring);
    SaveOne("locked-away");
    const std::string stored = ListFile();
    ASSERT_FALSE(ReferenceIn(stored).empty());
    // Locked through the Secret Service itself; no prompter can unlock it here.
    const CommandRun lock =
        RunShellCommand(env_ +
                        "timeout 10 /usr/bin/python3 -c \"import dbus; b = dbus.SessionBus(); "
                        "s = dbus.Interface(b.get_object('org.freedesktop.secrets', "
                        "'/org/freedesktop/secrets'), 'org.freedesktop.Secret.Service'); "
                        "print(s.Lock([dbus.ObjectPath('" +
                        std::string(kLogin) + "')]))\"");
    ASSERT_EQ(lock.exitCode, 0) << lock.out;

    Loaded back = LoadOne();
    EXPECT_EQ(back.password, "");
    EXPECT_EQ(back.problem, SecretProblem::KeyringLocked);
    // A new password is not written anywhere in its place: saving says why.
    TSyncro_List list;
    auto item = LoopbackChecker("Home", 1110, "joe", "new-password");
    list.Append(std::move(item));
    try {
        list.SaveItems();
        ADD_FAILURE() << "saving into a locked keyring succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("unlock the keyring"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ListFile(), stored);
    EXPECT_EQ(ListFile().find("new-password"), std::string::npos);
}

}  // namespace
