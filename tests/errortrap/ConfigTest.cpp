// The configuration file, its defaults and start-up.

#include "VexlorTestSupport.h"

#include <fstream>
#include <functional>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace modVexlor;
using vxtest::VexlorTest;

TEST_F(VexlorTest, ProfileReadingIgnoresCaseCutsToTheBufferAndFallsBackToTheDefault) {
    WriteIni(
        "; comment\r\n[Email]\r\nADDRESS=ops@example.test\r\nAddress=second@example.test\r\n"
        "[log file]\r\nLog File=\"quoted name.log\"\r\nEmpty=\r\n[email]\r\naddress=third@example.test\r\n");
    const std::string ini = (dir / "VXCLIENT.INI").string();
    using platform::GetPrivateProfileString;
    EXPECT_EQ(GetPrivateProfileString("email", "address", "", 255, ini), "ops@example.test");
    EXPECT_EQ(GetPrivateProfileString("EMAIL", "Address", "", 5, ini), "ops@");
    EXPECT_EQ(GetPrivateProfileString("email", "Server", "smtp://localhost", 255, ini), "smtp://localhost");
    EXPECT_EQ(GetPrivateProfileString("nosuch", "Address", "12345", 3, ini), "12");
    EXPECT_EQ(GetPrivateProfileString("log file", "log file", "error.log", 128, ini), "quoted name.log");
    EXPECT_EQ(GetPrivateProfileString("log file", "Empty", "default", 128, ini), "");
    EXPECT_EQ(GetPrivateProfileString("email", "Address", "none", 255, (dir / "missing.ini").string()), "none");
}

TEST_F(VexlorTest, TheFileIsReadByTheProfileRulesWhateverItsLinesAndBlanks) {
    // Each line is one a looser reader gets wrong: a long value is one value, not two keys; an indented line is an
    // entry, not a continuation; blanks may surround a section's name and "="; ";" starts a comment only at a line's
    // start; ":" separates nothing; only the first of two sections of one name counts.
    const std::string smuggled = std::string(194, 'x') + "Address=evil@example.test";
    const std::string address = std::string(300, 'a') + "@example.test";
    WriteIni("\xEF\xBB\xBF[email]\r\nFrom=" + smuggled + "\r\n  Address = " + address +
             "\r\n[ log file ]\nWrite To Disk = 1\n\tCapture To Disk=1\nLog File = my ;file.log\n"
             "; Log File = commented.log\n[include]\r\nMemory:0\r\nResources = 0\r\n  User=0\r\n"
             "[EMAIL]\r\nServer=smtp://elsewhere.example.test\r\n");
    vxSTART();
    const auto& st = Settings();
    EXPECT_EQ(st.MailFrom, smuggled);
    EXPECT_EQ(st.ReportAddress, address.substr(0, 254));
    EXPECT_EQ(st.MailServer, "smtp://localhost");
    EXPECT_TRUE(st.WriteToDisk);
    EXPECT_TRUE(st.CaptureToDisk);
    EXPECT_EQ(st.ErrorLogPath, (dir / "my ;file.log").string());
    EXPECT_TRUE(st.IncludeMemory);  // no such key: its default
    EXPECT_FALSE(st.IncludeResources);
    EXPECT_FALSE(st.IncludeUser);
    EXPECT_TRUE(st.IncludeArguments);
}

TEST_F(VexlorTest, WithoutAConfigurationFileEverythingIsOff) {
    vxSTART();
    const auto& st = Settings();
    EXPECT_FALSE(st.CircularLogEnabled);
    EXPECT_EQ(st.CircularLogPath, (dir / "circ0001.log").string());
    EXPECT_EQ(st.CircularRecordSize, 0);  // only read when the log is on
    EXPECT_EQ(st.CircularSlotCount, 0);
    EXPECT_EQ(st.ReportAddress, "");
    EXPECT_FALSE(st.WriteToDisk);
    EXPECT_FALSE(st.CaptureToDisk);
    EXPECT_EQ(st.ErrorLogPath, "");
    EXPECT_FALSE(st.IncludeResources || st.IncludeMemory || st.IncludeArguments || st.IncludeUser);
    EXPECT_FALSE(st.MonitorAttached);
    EXPECT_FALSE(TraceActive());
    EXPECT_EQ(AppTag(), "[velorun] ");
    EXPECT_EQ(ProjectSource(), vb::ProjectSource());
    EXPECT_FALSE(std::filesystem::exists(dir / "circ0001.log"));
    EXPECT_TRUE(vxtest::MatchesShape(CallStack()[0], "Vexlor(tm) : Program START <##-##-####, ##:##:##>"))
        << CallStack()[0];
}

TEST_F(VexlorTest, AFileWithoutIncludeTurnsEveryIncludeOnAndWritesErrorLogBesideTheProgram) {
    WriteIni("[log file]\r\nWrite To Disk=1\r\n");
    vxSTART();
    const auto& st = Settings();
    EXPECT_TRUE(st.IncludeResources);
    EXPECT_TRUE(st.IncludeMemory);
    EXPECT_TRUE(st.IncludeArguments);
    EXPECT_TRUE(st.IncludeUser);
    EXPECT_TRUE(st.WriteToDisk);
    EXPECT_FALSE(st.CaptureToDisk);
    EXPECT_EQ(st.ErrorLogPath, (dir / "error.log").string());
    EXPECT_EQ(st.MailServer, "smtp://localhost");
}

TEST_F(VexlorTest, EveryRowOfTheConfigurationTable) {
    WriteIni(
        "[preferences]\r\nCircularLog=1x\r\n"
        "[CicularLog]\r\nFileName=logs/ring.log\r\nRecordSize=256\r\nMaxRecords=20\r\n"
        "[email]\r\nAddress=ops@example.test\r\nServer=smtp://127.0.0.1:2525\r\nFrom=vx@example.test\r\n"
        "[log file]\r\nWrite To Disk=2 please\r\nCapture To Disk=1\r\nLog File=/var/tmp/vx/errors.txt\r\n"
        "[include]\r\nResources=0\r\nMemory=7\r\nArguments=10\r\nUser=x\r\n");
    std::filesystem::create_directories(dir / "logs");
    vxSTART();
    const auto& st = Settings();
    EXPECT_TRUE(st.CircularLogEnabled);
    EXPECT_EQ(st.CircularLogPath, (dir / "logs/ring.log").string());
    EXPECT_EQ(st.CircularRecordSize, 256);
    EXPECT_EQ(st.CircularSlotCount, 40);
    EXPECT_EQ(st.ReportAddress, "ops@example.test");
    EXPECT_EQ(st.MailServer, "smtp://127.0.0.1:2525");
    EXPECT_EQ(st.MailFrom, "vx@example.test");
    EXPECT_TRUE(st.WriteToDisk);
    EXPECT_TRUE(st.CaptureToDisk);
    EXPECT_EQ(st.ErrorLogPath, "/var/tmp/vx/errors.txt");  // a path of its own
    EXPECT_FALSE(st.IncludeResources);
    EXPECT_TRUE(st.IncludeMemory);
    EXPECT_TRUE(st.IncludeArguments);  // only "1" of "10" fits the buffer
    EXPECT_FALSE(st.IncludeUser);      // no leading number counts as 0
}

TEST_F(VexlorTest, SwitchValuesAndNumbersAtTheirEdges) {
    struct Case {
        const char* ini;
        std::function<void(const SettingsType&)> check;
    } cases[] = {
        {"[preferences]\r\nCircularLog=01\r\n", [](const auto& st) { EXPECT_FALSE(st.CircularLogEnabled); }},
        {"[preferences]\r\nCircularLog=1\r\n[CicularLog]\r\nRecordSize=40000\r\nMaxRecords=16384\r\n",
         [](const auto& st) {
             EXPECT_TRUE(st.CircularLogEnabled);
             EXPECT_EQ(st.CircularRecordSize, 0);  // doesn't fit 16 bits
             EXPECT_EQ(st.CircularSlotCount, 0);   // twice the value doesn't
         }},
        {"[preferences]\r\nCircularLog=1\r\n[CicularLog]\r\nRecordSize=ten\r\nMaxRecords=16383\r\n",
         [](const auto& st) {
             EXPECT_EQ(st.CircularRecordSize, 0);
             EXPECT_EQ(st.CircularSlotCount, 32766);
         }},
        {"[log file]\r\nWrite To Disk=0\r\nCapture To Disk=-1\r\nLog File=x.log\r\n",
         [](const auto& st) {
             EXPECT_FALSE(st.WriteToDisk);
             EXPECT_FALSE(st.CaptureToDisk);
             EXPECT_EQ(st.ErrorLogPath, "");  // only read when writing to disk
         }},
        {"[log file]\r\nWrite To Disk= 3\r\nLog File=mine.log\r\n[include]\r\nArguments=2\r\nResources=9\r\n",
         [this](const auto& st) {
             EXPECT_TRUE(st.WriteToDisk);
             EXPECT_EQ(st.ErrorLogPath, (dir / "mine.log").string());
             EXPECT_FALSE(st.IncludeArguments);
             EXPECT_TRUE(st.IncludeResources);
         }},
        {"[include]\r\nArguments=1\r\nMemory=0\r\n",
         [](const auto& st) {
             EXPECT_TRUE(st.IncludeArguments);
             EXPECT_FALSE(st.IncludeMemory);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        testhooks::Reset();
        WriteIni(c.ini);
        vxSTART();
        c.check(Settings());
    }
}

TEST_F(VexlorTest, ASecondStartChangesNothing) {
    WriteIni("[email]\r\nAddress=first@example.test\r\n");
    vxPUSH("main", "Sub Form_Load", "");
    const std::string tree0 = CallStack()[0];
    WriteIni("[email]\r\nAddress=second@example.test\r\n[log file]\r\nWrite To Disk=1\r\n");
    clockMs += 2000;
    vxSTART();
    EXPECT_EQ(Settings().ReportAddress, "first@example.test");
    EXPECT_FALSE(Settings().WriteToDisk);
    EXPECT_EQ(CallDepth(), 1);
    EXPECT_EQ(CallStack()[0], tree0);
    EXPECT_EQ(LevelElapsed()[0], 5000 * kUnitsPerMs);
}

// Runs `check` in a child process, traced by this one when asked; the child's
// answer comes back as its exit status (2: it could not be traced).
int AnswerOfChild(bool traced, const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status))
        ::ptrace(PTRACE_CONT, pid, nullptr, WSTOPSIG(status));  // a tracer passes every signal on
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VexlorTest, TheDevelopmentEnvironmentIsARunUnderADebugger) {
    testhooks::SetDevelopmentEnvironment(std::nullopt);
    const auto developing = [] {
        vxSTART();
        return Settings().InDevelopmentEnvironment;
    };
    EXPECT_EQ(AnswerOfChild(false, developing), 0);
    const int traced = AnswerOfChild(true, developing);
    if (traced == 2) GTEST_SKIP() << "this machine allows no tracing";
    EXPECT_EQ(traced, 1);
    EXPECT_EQ(ClientIniName(), "VXCLIENT.INI");
}

TEST(VexlorMemoryStatus, LoadAndAvailableBytesComeFromMeminfo) {
    auto st = platform::ParseMemInfo("MemTotal:       1000000 kB\nMemFree:   10 kB\nMemAvailable:    250000 kB\n");
    EXPECT_EQ(st.MemoryLoad, 75u);
    EXPECT_EQ(st.AvailablePhysical, 256000000u);
    auto real = platform::GlobalMemoryStatus();
    EXPECT_GT(real.AvailablePhysical, 0u);
    EXPECT_LE(real.MemoryLoad, 100u);
}

}  // namespace
