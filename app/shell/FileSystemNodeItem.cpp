#include "app/shell/FileSystemNodeItem.h"

// The item is a plain link; the owner view keeps it in step with the model (IOwnerView.h).
