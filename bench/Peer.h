// OVPeer: one system of the peer benchmarks, the store or what a user would pick
// instead, reduced to the workloads they are compared on. Each keeps its data under a
// path of its own on tmpfs, and what it holds in memory between the calls.
//
// Every operation raises an exception derived from std::exception when the system
// fails; the benchmarks end with the message. The operations are whole workloads, so a
// virtual call per operation costs nothing beside them; the per-stream work is each
// system's own code.
#ifndef SORVEL_BENCH_PEER_H
#define SORVEL_BENCH_PEER_H

#include <cstdint>
#include <string>
#include <vector>

#include "bench/PeerData.h"

class OVPeer {
public:
    virtual ~OVPeer() = default;

    // The system's column in the peer table, as its counters are named ("lmdb" gives
    // "lmdb_ns"); and its name, for messages.
    virtual const char* GetKey() const noexcept = 0;
    virtual const char* GetName() const noexcept = 0;

    // Lets go of everything it holds in memory and every open handle; the saved data
    // stays.
    virtual void Close() = 0;
    // Removes its saved data, so that the next save starts from nothing.
    virtual void RemoveFiles() = 0;

    // From nothing, makes the streams of data and saves them under its path. What it
    // holds in memory afterwards (when it works in memory) stays for Save.
    virtual void BuildAndSave(const CPeerData& data) = 0;
    // Whether saving is a step of its own, apart from building; when it is, Save writes
    // what the last BuildAndSave made in memory once more.
    virtual bool HasSave() const noexcept = 0;
    virtual void Save() = 0;

    // Reads the saved data into memory, replacing what it held, in the form its users
    // work on (the bench's README says what that is for each).
    virtual void Load() = 0;
    // What differs between what Load read and expected; "" when nothing does.
    virtual std::string Compare(const CPeerData& expected) = 0;

    // Makes the saved data ready for lookups and changes, as a user would at the start
    // of a session: the systems that work in memory load it, the databases that work on
    // their files open them.
    virtual void Open() = 0;
    // Looks up the streams of data named at the indices of order and reads the first
    // 4-byte value of each; returns the sum of the values and counts the streams found.
    virtual uint32_t LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                            uint64_t* pnFound) = 0;

    // Makes the saved stream data.GetName(i) what data holds for it now, after Open,
    // with as little work as the system's format allows: one transaction on the open
    // database for SQLite's file and LMDB; for the systems that hold their data in
    // memory (the store, the floor, SQLite in memory), which can only save it whole:
    // load the file, change the stream, save the whole file.
    virtual void ChangeOne(const CPeerData& data, size_t i) = 0;
};

#endif  // SORVEL_BENCH_PEER_H
