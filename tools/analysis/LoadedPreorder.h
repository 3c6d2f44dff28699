// CLoadedPreorder: the order in which a store of the module writes its streams after it has
// loaded given records, which is the pre-order of its directory then.
//
// Loading inserts the records one after the other in file order, a later record of a name
// replacing the earlier one, and the directory may rotate on the way; the shape it ends
// with is the module's to decide, so it is asked, never worked out here. The module loads
// an image of the records' headers alone (each with no bytes: the shape depends on the
// names and their order only) and saves the store into memory, and the names are read back
// from that image in its order. Memory: about twice the names, whatever the streams' sizes.
//
// Raises CToolError when the module runs out of memory, CHostError for a store it cannot
// make.
#ifndef SORVEL_TOOLS_ANALYSIS_LOADEDPREORDER_H
#define SORVEL_TOOLS_ANALYSIS_LOADEDPREORDER_H

#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"

class CLoadedPreorder {
public:
    CLoadedPreorder() = delete;

    // The names of the streams of a store that has loaded records (in file order), in the
    // order the store saves them.
    static std::vector<CString> Of(const CModuleLoader& loader,
                                   const std::vector<CRecordHeader>& records);
};

#endif  // SORVEL_TOOLS_ANALYSIS_LOADEDPREORDER_H
