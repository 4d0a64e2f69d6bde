// The dormane program's command line: help, version, usage errors, and what it says where
// there is no display.
#include <QProcess>
#include <QtTest>

// Runs the built program as a child process once per data row, with that row's arguments and
// environment, then checks its exit code and what it printed.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
};

void TestProgram::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display"); // whether a display is offered
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");   // in standard output and error together
    QTest::addColumn<QString>("displayVar"); // DISPLAY, when set
    QTest::addColumn<QStringList>("neverSays");
    // Each row gives texts that must all appear in the output (says) and texts that must not
    // (neverSays). A text counts when it appears anywhere in the merged output.
    QTest::newRow("version") << QStringList{"--version"} << false << 0
                             << QStringList{QStringLiteral("dormane ") + DORMANE_VERSION}
                             << QString() << QStringList{};
    QTest::newRow("help") << QStringList{"--help"} << false << 0
                          << QStringList{"--simulate[=SCENARIO]", "--firmware-base-url URL",
                                         "--record FILE", "--ca-file FILE "}
                          << QString() << QStringList{"TEXT", "REQUIRED", "{}"};
    // A display is offered here, so exit code 2 and the echoed option come from the argument check
    // rather than from the missing display.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 2 << QStringList{"--bogus"}
                                    << QString() << QStringList{};
    QTest::newRow("bad scenario") << QStringList{"--simulate=i2c-khz=0"} << true << 2
                                  << QStringList{"i2c-khz"} << QString() << QStringList{};
    // The hint repeats the row's --simulate and --firmware-base-url arguments in each suggested
    // dormane-cli command.
    QTest::newRow("no display")
        << QStringList{"--simulate=fw=0803", "--firmware-base-url", "file:///srv/firmware"} << false
        << 1
        << QStringList{"no display", "dormane-cli --simulate=fw=0803 status",
                       "dormane-cli --simulate=fw=0803 set enable --firmware-base-url "
                       "file:///srv/firmware",
                       "dormane-cli --simulate=fw=0803 set disable --firmware-base-url "
                       "file:///srv/firmware"}
        << QString() << QStringList{};
    // A DISPLAY that names no running server: the same hint, not the toolkit's abort.
    QTest::newRow("display names no server")
        << QStringList{"--simulate=fw=0803"} << false << 1
        << QStringList{"no display", "dormane-cli --simulate=fw=0803 status"}
        << QStringLiteral(":4711") << QStringList{};
}

void TestProgram::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    QFETCH(QString, displayVar);
    QFETCH(QStringList, neverSays);
    // The inherited display variables are removed so that the only display the child sees is the
    // one this row supplies.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromUtf8(name));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!displayVar.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), displayVar);
    // XDG_DATA_HOME points into a temporary directory that is deleted when the test function
    // returns, so the child never writes to the real data folder.
    QTemporaryDir home;
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(env);
    // Merging standard error into standard output lets a single readAll collect both streams for
    // the text checks.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(DORMANE_BINARY), args);
    QVERIFY(program.waitForFinished(60000));
    const QString output = QString::fromUtf8(program.readAll());
    // A crash fails here, whatever exit code it leaves behind.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(output));
    for (const QString& text : says)
        QVERIFY2(output.contains(text), qPrintable(output));
    for (const QString& text : neverSays)
        QVERIFY2(!output.contains(text), qPrintable(output));
}

// The test runner itself needs no display; only the child deals with one.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
