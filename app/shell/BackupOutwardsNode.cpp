#include "app/shell/BackupOutwardsNode.h"

// The row items are plain records; their lifetimes are BackupList's (BackupList.cpp).
