#include "catalogue/catalogue.h"

#include "foundation/MessageCatalogue.h"
#include "foundation/TString.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <string_view>

namespace
{

std::string textOf(const char* key)
{
  const TString& text = g_messageCatalogue.valueForKey(key);
  return std::string(text.c_str(), text.length());
}

// Rows whose bytes are easy to get wrong: trailing blanks and separators, tabs and line feeds, literal
// backslashes, quotation marks, the ellipsis, keys that differ only in case, texts derived from the key.
struct SSpotRow
{
  const char* key;
  std::string_view text;
};

const SSpotRow s_spotRows[] = {
    {"tmsg_error", "Error: %s"},
    {"tmsg_backupFinishOnNextScheduledTimeIs", "=== Backup finished === on %s, next scheduled time is %s\n\n"},
    {"tmsg_canNotSchedule", "cannot schedule "},
    {"tmsg_true", "true"},
    {"tmsg_", "%s"},
    {"tmsg_windowsEscapeCharacters", "windows (escape <>\\:|?*%\\r\\n characters); "},
    {"tmsg_terminal", "terminal ('~!@#$%^&*()<>?/\\+-=|}{[]'\"\\r\\n#); "},
    {"tmsg_deleteWithNoBodyGeneration", "\n\tDelete %s %s with no body generation %lli"},
    {"tmsg_cUnixFileSysSetStatNodeNotImplemented", "CUnixFileSys setStatNode  not implemented"},
    {"tmsg_cSshFileSystemTmpFolderOperationNotSupporetec", "tmpFolder operation  not supported by CSshFileSystem"},
    {"tmsg_noNamesWithSpacesAtStartAtEnd", "names must not have spaces at the start and the end ; "},
    {"tmsg_openConfigureWindow", "Open Configure Window\xE2\x80\xA6"},
    {"tmsg_removeTessaly", "Remove Tessaly\xE2\x80\xA6"},
    {"tmsg_loading", "loading..."},
    {"tmsg_restore_2", "\tRestoring : %s"},
    {"tmsg_progressEstimating", "\tProgress: estimating"},
    {"tmsg_canNotRemoveFile", "cannot remove file, "},
    {"tmsg_cannotRemoveFile", "Cannot remove file, "},
    {"tmsg_unknown", "unknown"},
    {"tmsg_uNKNOWN", "UNKNOWN"},
    {"tmsg_backup", "backup rules: %s"},
    {"tmsg_backUp", "Backup"},
    {"tmsg_backup_3", "Backup"},
    {"tmsg_readFileData", "cannot read file, "},
    {"tmsg_canNotReadFile_1", "cannot read file, "},
    {"tmsg_canNotOpenFolder", "cannot open folder,"},
    {"tmsg_canNotOpenFolder_1", "cannot open folder, "},
    {"tmsg_canNotDeleteFile", "cannot delete file, "},
    {"tmsg_canNotDeleteFile_1", "cannot delete file,"},
    {"tmsg_canNotTruncateFile_1", "cannot truncate file %s:"},
    {"tmsg_canNotTruncateFile_2", "cannot truncate file %s"},
    {"tmsg_canNotRecvSocketSocketClosed", "cannot recv socket, socket closed "},
    {"tmsg_canNotSendUdpSocketSocketClosed", "cannot send udp socket, socket closed: "},
    {"tmsg_canNotInstallWardend", "cannot install wardend:"},
    {"tmsg_canNotResolveDomainNamePortError", "cannot resolve domain name %s, port %i, %s ( error %i )"},
    {"tmsg_openSslSystemErrorError5", "openssl system error ( error 5), "},
    {"tmsg_sSLError", " (SSL error %li)"},
    {"tmsg_libssh2InitializationFailed", "libssh2 initialization failed (%d)\n"},
    {"tmsg_excludeFromBackup", "Exclude \"%s\" from backup"},
    {"tmsg_mayDrillPermissionsByInstallingPermissionHelperTool",
     ". You may drill permissions by installing the permission Helper Tool."},
    {"tmsg_canNotDownloadVersionFile", "cannot download version file"},
    {"tmsg_canNotDownloadVerisonFile", "cannot download version file: %s"},
    // Texts derived from the key, with a capital only where the group asks for one.
    {"tmsg_may", "May"},
    {"tmsg_sun", "Sun"},
    {"tmsg_shortFilesystemNamespace", "Short filesystem namespace"},
    {"tmsg_newBackup", "New backup"},
    {"tmsg_continue", "Continue"},
    {"tmsg_notFound", "Not found"},
    {"tmsg_incrementalScan", "incremental scan"},
    {"tmsg_notANode", "not a node"},
    {"tmsg_ai_familyNotSupported", "ai_family not supported"},
    {"tmsg_shouldNotBeReached", "should not be reached"},
    {"tmsg_starting", "starting"},
    // The one text chosen here: an example of each share address, with a trailing blank.
    {"tmsg_forExampleSmbMyserverbackupAfpMyservermybackup",
     "For example: smb://myserver/backup, afp://myserver/mybackup "},
};

std::string sha256Hex(const std::string& bytes)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i)
  {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace

TEST(MessageCatalogueRows, HoldEveryKeyOnceWithATextInFillOrder)
{
  std::span<const SMessageRow> rows = messageCatalogueRows();
  ASSERT_EQ(rows.size(), 1352u);

  std::set<std::string> keys;
  std::string digestInput;
  for (const SMessageRow& row : rows)
  {
    EXPECT_EQ(std::string_view(row.m_key).substr(0, 5), "tmsg_") << row.m_key;
    EXPECT_TRUE(keys.insert(row.m_key).second) << "duplicate " << row.m_key;
    EXPECT_NE(row.m_text[0], '\0') << row.m_key;
    digestInput.append(row.m_key).push_back('\0');
    digestInput.append(row.m_text).push_back('\0');
  }

  // First and last rows, and the first row of each later block.
  EXPECT_STREQ(rows[0].m_key, "tmsg_transactionForComputerNotFinishedRollback");
  EXPECT_STREQ(rows[314].m_key, "tmsg_canNotOpenFolder");
  EXPECT_STREQ(rows[667].m_key, "tmsg_continue");
  EXPECT_STREQ(rows[996].m_key, "tmsg_canNotSaveTreeExpandState");
  EXPECT_STREQ(rows[1351].m_key,
               "tmsg_tessalyIsNotAbleConnectBackupStorageDeviceItMayHappenDueNoConnectivityWithServerOr"
               "ServerAnswersWithInvalidResponseGetAnExactErrorCodeCheckLogs");

  // Guards the whole table against accidental edits: every key and text, each followed by a NUL.
  EXPECT_EQ(sha256Hex(digestInput), "3b67ba4277d517d06243613327aa1834132974260865eb3e134d2a4256883a3d");
}

TEST(MessageCatalogue, FillEntersEveryRowAndASecondFillLeavesTheSameEntries)
{
  g_messageCatalogue.removeAll();
  fillMessageCatalogue();
  ASSERT_EQ(g_messageCatalogue.count(), 1352u);
  for (const SMessageRow& row : messageCatalogueRows())
    ASSERT_EQ(textOf(row.m_key), row.m_text) << row.m_key;

  // A second fill sets every text again, also one that was changed in between, and adds nothing.
  g_messageCatalogue["tmsg_error"] = "changed";
  fillMessageCatalogue();
  EXPECT_EQ(g_messageCatalogue.count(), 1352u);
  for (const SMessageRow& row : messageCatalogueRows())
    ASSERT_EQ(textOf(row.m_key), row.m_text) << row.m_key;
}

TEST(MessageCatalogue, SpotRowsHoldTheirExactBytes)
{
  fillMessageCatalogue();
  for (const SSpotRow& row : s_spotRows)
    EXPECT_EQ(textOf(row.key), row.text) << row.key;
}

TEST(MessageCatalogue, InterfaceTextsResolveThroughTheFilledCatalogueWithoutInserting)
{
  fillMessageCatalogue();
  const struct
  {
    const char* text;
    std::string_view expected;
  } cases[] = {
      {"tmsg_error", "Error: %s"},
      {"tmsg_", "%s"},  // the bare prefix is a key of its own
      {"tmsg_true", "true"},
      {"tmsg_Error", ""},  // keys are case-sensitive
      {"tmsg_noSuchMessageAnywhere", ""},
      {"gmsg_tmsg_error", "tmsg_error"},
      {" tmsg_error", " tmsg_error"},
      {"TMSG_error", "TMSG_error"},
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases)
    {
      const TString result = translateMessage(TString(c.text));
      EXPECT_EQ(std::string_view(result.c_str(), result.length()), c.expected) << c.text;
    }
  EXPECT_EQ(g_messageCatalogue.count(), 1352u) << "a missing key must not be inserted";
}
