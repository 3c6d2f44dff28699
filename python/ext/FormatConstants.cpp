// The constants of the store image that the extension takes from the C interface are
// the C++ interface's own: a copy that drifts does not compile. It holds checks, no code.
#include "sorvel/StoreFormat.h"
#include "sorvel/archive_c.h"
#include "sorvel/sorvel_c.h"

static_assert(SORVEL_MAX_STREAM_SIZE == sorvel::format::kMaxStreamSize,
              "archive_c.h's SORVEL_MAX_STREAM_SIZE is StoreFormat.h's kMaxStreamSize");
static_assert(SORVEL_NEW_STREAM_CAPACITY == sorvel::format::kNewStreamCapacity,
              "sorvel_c.h's SORVEL_NEW_STREAM_CAPACITY is StoreFormat.h's kNewStreamCapacity");
