#include "filesystem/CAppSettings.h"

#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/threads.h"
#include "foundation/timeutil.h"

const char* const kAppSettingsLocation = "~/Library/Application Support/tessaly/local.settings";

CAppSettings::CAppSettings()
    : TSettingsFile(TString(kAppSettingsLocation), CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate) {
  EErrorCode scratch;
  m_promotion.m_installTime = getTickFromEpoch(scratch);
}

CAppSettings::~CAppSettings() {
  if (m_updateThread) {
    joinThread(m_updateThread);
    m_updateThread = nullptr;
  }
}
