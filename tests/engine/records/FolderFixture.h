// The fixture of the folder-pass tests: the transaction fixture's storage ("store", with its
// ".savednodes") and source folders, a folder record whose stored copy is "store", and operation
// options whose storage location is the temporary folder (so ".computer" lies beside "store").
#pragma once

#include <sys/stat.h>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "foundation/CCalculate.h"
#include "tests/engine/txn/TransactionFixture.h"

class FolderTest : public TransactionTest {
 public:
  void SetUp() override {
    TransactionTest::SetUp();
    ASSERT_EQ(mkdir(sub(".computer").c_str(), 0755), 0);
    options.m_storageLocation = TString(folder.path().c_str());
    options.m_nodesMode = 0;
    options.m_nodeFileRecovery = 3;
    options.m_verifyMode = 1;
    record.m_destinationPath = store();
    record.m_sourcePath = p("source");
  }

  // Writes the record's node file as a backup does (a transaction with only the node-file write).
  void saveRecord(CFolderNode& r, EErrorCode& status) {
    int32_t place = 0, compressed = 0;
    bool plain = true;
    folderTransactionSettings(options.m_nodesMode, place, plain, compressed);
    CTransactionJournal transaction(place, plain, compressed);
    TString text;
    saveSavedNodes(runContext(), r, transaction, nullptr, text, status);
    if (status.isFailure()) return;
    transaction.execute(runContext(), r.m_destinationPath, p(".computer"), &options.m_verifyMode, nullptr, false,
                        status);
  }

  // The transaction fixture's run with these options and hash engine.
  SRunContext runContext(ITransOperExecutor* executor = nullptr) {
    SRunContext context = TransactionTest::runContext(executor);
    context.m_option = &options;
    context.m_hashEngine = &calculator;
    return context;
  }

  CBackupOption options;
  CFolderNode record;
  CCalculate calculator;
};
