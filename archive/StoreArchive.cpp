#include "archive/StoreArchive.h"
// (being written)
int32_t CStoreArchive::Save(CSorvel&, CArchive&) { return 0; }
int32_t CStoreArchive::Load(CSorvel&, CArchive&) { return 0; }
