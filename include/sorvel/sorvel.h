// The interfaces between the sorvel module and its hosts.
//
// A host loads the module (sorvel.so) with dlopen, looks up LoadApp and calls it with
// its application object. LoadApp asks that object for OVID_REGISTRY and registers the
// module's store factory there under OVID_SORVELFAC. From then on the host reaches the
// module only through these interfaces: it asks the factory for stores and gives them
// back to be destroyed; it never destroys a module object itself.
//
// Binary contract: each interface is an abstract class without data whose virtual
// operations, in declaration order, are the slots of its table of operations. The slot
// order and every slot's value types are fixed; hosts compiled separately depend on
// them. Add nothing in the middle and change no type. There is no virtual destructor
// and no release: objects are destroyed by their maker.
//
// A REQUIRES: line says what the caller must see to; the slots do not check it. A null
// pointer that a slot goes on to use crashes the process, and a pointer to an object
// that was destroyed is a use after free. Every slot REQUIRES a live object to run on.
//
// Lifetimes. A store lives from CreateStore until it is given to DestroyStore, which
// destroys it with its streams, or until the module is unloaded (at the dlclose that
// unmaps it, or at the end of the process): the factory then destroys every store not
// given back, and then itself. From then on every pointer to such a store, or to the
// factory, is dangling: calling a slot on it, or passing it to one, is a use after
// free. Archives and strings of the class-library layer hold no pointer to a store.
#ifndef SORVEL_SORVEL_H
#define SORVEL_SORVEL_H

#include <cstdint>

#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "sorvel/File.h"
#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"
#include "sorvel/String.h"

// Interface identifiers.
constexpr int32_t OVID_REGISTRY = 102;   // the host's OVRegistry
constexpr int32_t OVID_SORVELFAC = 345;  // the module's OVSorvelFac
constexpr int32_t OVID_SORVEL = 346;     // a store, OVSorvel

// The base of every object that crosses the module boundary.
class OVUnknown {
public:
    // Slot 0: this object for its own interface identifier, null for every other.
    virtual OVUnknown* QueryInterface(int32_t nId) = 0;
    // Slot 1: always 1; nothing is counted.
    virtual int32_t AddRef() = 0;

protected:
    ~OVUnknown() = default;
};

// A store: named, versioned byte streams, one of them current. Reads and writes work
// on the current stream at its cursor; values are stored as their bare little-endian
// image. Without a current stream every read and write does nothing.
class OVSorvel : public OVUnknown {
public:
    // Slots 2 to 4 REQUIRE: pszName is not null.
    // Slot 2: makes the named stream current with its cursor at 0. 1 when it exists;
    // 0 when it does not, and the store then has no current stream.
    virtual int32_t SelectStream(const char* pszName) = 0;
    // Slot 3: makes the named stream current with its cursor at 0, creating it (version
    // 1, 64 bytes) when it is missing. 0, or -1 when memory ran out.
    virtual int32_t CreateStream(const char* pszName) = 0;
    // Slot 4: destroys the named stream. 0, or -1 when there is no such stream.
    virtual int32_t RemoveStream(const char* pszName) = 0;
    // Slot 5: destroys every stream. Always 0.
    virtual int32_t RemoveAllStreams() = 0;
    // Slot 6: no effect. Always 0.
    virtual int32_t Reserved(uint32_t nValue) = 0;
    // Slot 7: the current stream's version, -1 without a current stream.
    virtual int32_t GetStreamVersion() = 0;
    // Slot 8: raises the current stream's version and returns the previous one; -1
    // without a current stream or when nVersion is lower than the current version.
    virtual int32_t SetStreamVersion(int32_t nVersion) = 0;
    // Slot 9: saves the store into, or loads it from, the archive, as its mode says.
    // 1, or 0 when loading ran out of memory; archive faults are raised.
    virtual int32_t Serialize(CArchive& ar) = 0;
    // Slots 10, 21 and 32: the other store may be null or not of this module (a host's
    // own, say); then nothing changes. REQUIRES: pDest and pSource are null or point
    // at live objects.
    // Slot 10: copies this store's streams into pDest under the version rule.
    virtual OVSorvel* CopyTo(OVSorvel* pDest) = 0;
    // Slots 11 to 18: reads at the cursor. A text read needs a buffer large enough.
    // REQUIRES: the destination is not null.
    virtual OVSorvel* ReadString(CString& str) = 0;
    virtual OVSorvel* ReadText(char* pszText) = 0;
    virtual OVSorvel* ReadQWord(uint64_t* pValue) = 0;
    virtual OVSorvel* ReadDWordA(uint32_t* pValue) = 0;
    virtual OVSorvel* ReadDWordB(int32_t* pValue) = 0;
    virtual OVSorvel* ReadDWordC(uint32_t* pValue) = 0;
    virtual OVSorvel* ReadWord(uint16_t* pValue) = 0;
    virtual OVSorvel* ReadByte(uint8_t* pValue) = 0;
    // Slot 19: reads nCount raw bytes; nCount, or 0 without a current stream.
    // REQUIRES: pBuf holds nCount bytes; it may be null when nCount is 0.
    virtual int32_t ReadBytes(void* pBuf, uint32_t nCount) = 0;
    // Slot 20: reads a counted text (a 4-byte length and the characters) and ends it
    // with a 0 byte; the number of characters, or 0 without a current stream.
    // REQUIRES: pszText is not null.
    virtual int32_t ReadCounted(char* pszText) = 0;
    // Slot 21: merges pSource's streams into this store under the version rule.
    virtual OVSorvel* MergeFrom(OVSorvel* pSource) = 0;
    // Slots 22 to 29: writes at the cursor; the buffer grows as needed. WriteString
    // takes a null text for the empty one. WriteText REQUIRES: pszText is not null.
    virtual OVSorvel* WriteString(const char* pszText) = 0;
    virtual OVSorvel* WriteText(const char* pszText) = 0;
    virtual OVSorvel* WriteQWord(uint64_t nValue) = 0;
    virtual OVSorvel* WriteDWordA(uint32_t nValue) = 0;
    virtual OVSorvel* WriteDWordB(int32_t nValue) = 0;
    virtual OVSorvel* WriteDWordC(uint32_t nValue) = 0;
    virtual OVSorvel* WriteWord(uint16_t nValue) = 0;
    virtual OVSorvel* WriteByte(uint8_t nValue) = 0;
    // Slot 30: writes nCount raw bytes; nCount, or 0 without a current stream.
    // REQUIRES: pBuf holds nCount bytes; it may be null when nCount is 0.
    virtual int32_t WriteBytes(const void* pBuf, uint32_t nCount) = 0;
    // Slot 31: writes a counted text; its length, or 0 without a current stream.
    // REQUIRES: pszText is not null.
    virtual int32_t WriteCounted(const char* pszText) = 0;
    // Slot 32: replaces this store's streams with pSource's.
    virtual OVSorvel* Assign(OVSorvel* pSource) = 0;
    // Slot 33: 1 when the store changed since it was made or last serialized.
    virtual int32_t IsModified() = 0;

protected:
    ~OVSorvel() = default;
};

// The module's store factory.
class OVSorvelFac : public OVUnknown {
public:
    // Slot 2: a new, empty store, or null when memory ran out.
    virtual OVSorvel* CreateStore() = 0;
    // Slot 3: destroys a store that this factory made, with its streams: 1. 0 when the
    // factory holds no such store, and nothing happens: pStore is compared, not
    // followed. So a store given back twice gives 0 the second time, unless a later
    // CreateStore made a new store at the same address, which is then destroyed in its
    // place. A null pStore destroys nothing; its result says only whether some store
    // was given back before.
    virtual int32_t DestroyStore(OVSorvel* pStore) = 0;

protected:
    ~OVSorvelFac() = default;
};

// The host's registry, asked for with OVID_REGISTRY from the host's application object.
class OVRegistry : public OVUnknown {
public:
    // Slot 2: keeps pObject under nId. The module ignores the result.
    virtual int32_t Register(int32_t nId, OVUnknown* pObject) = 0;

protected:
    ~OVRegistry() = default;
};

// The module's one export, looked up by this name: registers the factory with the
// host's registry. 1, or -1 when pApp is null or has no registry.
extern "C" {
typedef int32_t (*SorvelLoadAppFunc)(OVUnknown* pApp);
}
#define SORVEL_LOADAPP_SYMBOL "LoadApp"

#endif  // SORVEL_SORVEL_H
