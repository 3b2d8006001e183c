// The node of an item that a backup finds while it lists a source folder.
#pragma once

#include "engine/tree/CFileSystemNode.h"

// Gives the item `name` a node in the folder's node map before the folder is compared with its
// stored state. A name seen for the first time gets a new node in node_waitingforupload. A node in
// node_deleted (the item shows up again) keeps its deleted state as a new newest history version (a
// copy of the node with its children, without its history) and becomes node_waitingforupload. Any
// other node is left as it is. The name is compared exactly. Always clears the status.
void provideWaitingNode(TNodeMap& nodes, const TString& name, EErrorCode& status);
