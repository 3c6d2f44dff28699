// The layer's strings for C hosts (sorvel/archive_c.h): a C host cannot construct or
// destroy a CString, so these do it inside the layer, which also owns a long string's
// heap block.
#include <new>

#include "sorvel/String.h"
#include "sorvel/archive_c.h"

CString* SorvelStringCreate(void) {
    return new (std::nothrow) CString;
}

void SorvelStringFree(CString* pString) {
    delete pString;
}

const char* SorvelStringGetText(const CString* pString) {
    return pString != nullptr ? pString->GetString() : "";
}

uint32_t SorvelStringGetLength(const CString* pString) {
    return pString != nullptr ? pString->GetLength() : 0;
}
