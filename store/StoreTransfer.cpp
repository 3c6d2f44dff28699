#include "store/StoreTransfer.h"
// (being written)
void CStoreTransfer::CopyTo(CSorvel&, OVSorvel*) {}
void CStoreTransfer::MergeFrom(CSorvel&, OVSorvel*) {}
void CStoreTransfer::Assign(CSorvel&, OVSorvel*) {}
