/*
 * Checks the FTP listing helpers: parseMlsdListing and parseListListing turn a server's listing
 * text into entries with a name, a directory flag and an optional modification time, and
 * isBareFileName decides which names can be used as plain file names. The cases pin down which
 * lines are dropped and that only MLSD listings yield times.
 */
#include "chat/FtpListing.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(FtpListingTest, MlsdGivesNamesKindsAndUtcTimes) {
    // Of these five lines only two survive: the current and parent directory entries and the line
    // without facts are dropped. The fourth line's "Type=DIR;Modify=" shows that fact names and
    // values are matched regardless of case.
    const QString listing =
        QStringLiteral("type=cdir;modify=20200101000000; .\r\n"
                       "type=pdir;modify=20200101000000; ..\r\n"
                       "modify=20200102030406;perm=radfwMT;size=6;type=file;unique=fe01; 보고서 최종.bmp\r\n"
                       "Type=DIR;Modify=20200102030405.123; 첨부\r\n"
                       "no facts here\r\n");
    const auto entries = parseMlsdListing(listing);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].name, "보고서 최종.bmp");
    EXPECT_FALSE(entries[0].isDirectory);
    ASSERT_TRUE(entries[0].modified);
    // The time is read as UTC: 1577836800 for 2020-01-01 00:00, plus 86400 for the day, 10800 for
    // three hours, 240 for four minutes and 6 seconds gives 1577934246.
    EXPECT_EQ(entries[0].modified->toSecsSinceEpoch(), 1577934246); // 2020-01-02 03:04:06 UTC
    EXPECT_EQ(entries[1].name, "첨부");
    EXPECT_TRUE(entries[1].isDirectory);
}

TEST(FtpListingTest, ListReadsUnixAndDosLines) {
    // Seven lines give five entries. The "total" header, the "." entry and the garbage line are
    // dropped, a link loses its " -> target" part and counts as a file, a DOS "<DIR>" marks a
    // directory, and names keep their inner spaces.
    const QString listing = QStringLiteral("total 12\r\n"
                                           "-rw-r--r--   1 root     root            6 Jan 02  2020 a file.txt\r\n"
                                           "drwxr-xr-x   2 root     root         4096 Dec 13 03:39 folder\r\n"
                                           "lrwxrwxrwx   1 ftp 7 Dec 13 03:39 link -> a file.txt\r\n"
                                           "01-02-20  03:04AM       <DIR>          dos folder\r\n"
                                           "01-02-20  03:04PM                12345 dos file.bin\r\n"
                                           "-rw-r--r--   1 root     root            6 Jan 02  2020 .\r\n"
                                           "garbage\n");
    const auto entries = parseListListing(listing);
    ASSERT_EQ(entries.size(), 5U);
    const struct {
        const char* name;
        bool directory;
    } expected[] = {
        {"a file.txt", false}, {"folder", true}, {"link", false}, {"dos folder", true}, {"dos file.bin", false}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(entries[i].isDirectory, expected[i].directory) << expected[i].name;
        EXPECT_FALSE(entries[i].modified) << "LIST times are not trusted";
    }
}

TEST(FtpListingTest, OnlyBareFileNamesAreAccepted) {
    // Dots are allowed at either end or inside as long as the name is not exactly "." or "..". A
    // leading space is allowed, and "%2e%2e" is taken literally, not percent-decoded.
    for (const char* good : {"a.txt", "보고서 최종.bmp", "..a", "a..", " lead", "%2e%2e"}) {
        EXPECT_TRUE(isBareFileName(QString::fromUtf8(good))) << good;
    }
    // Refused are the empty name, "." and "..", any slash or backslash, a drive-letter colon, and
    // ASCII control characters such as tab and DEL.
    for (const char* bad : {"", ".", "..", "../a.txt", "a/b", "/etc/passwd", "..\\a", "C:a", "a\tb", "a\x7f"}) {
        EXPECT_FALSE(isBareFileName(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(isBareFileName(QString(QChar(0x85)) + "a")) << "C1 control character";
}

} // namespace
} // namespace pelmo
