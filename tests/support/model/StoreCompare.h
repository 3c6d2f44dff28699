// CStoreCompare: what differs between a real store and its model, or between the
// streams of two real stores, in words; the empty string when nothing does.
//
// Against a model every part of a store counts: the directory's shape node by node in
// pre-order (keys, children, balances), each stream's name, version, capacity, bytes
// and cursor, the current stream and the modified flag, and the directory's own
// invariant that a node's key is its stream's name.
#ifndef SORVEL_TESTS_SUPPORT_MODEL_STORECOMPARE_H
#define SORVEL_TESTS_SUPPORT_MODEL_STORECOMPARE_H

#include <string>

#include "store/Sorvel.h"
#include "tests/support/model/StoreModel.h"

class CStoreCompare {
public:
    CStoreCompare() = delete;

    // The first difference between store and model.
    static std::string Diff(CSorvel& store, const CStoreModel& model);
    // The first difference between the streams of a and b: the set of names, and each
    // stream's version, capacity and bytes (cursors and the current stream aside).
    static std::string DiffStreams(const CSorvel& a, const CSorvel& b);
    // A name as messages show it: printable characters as they are, others as \xNN,
    // long names cut.
    static std::string Show(const std::string& strName);
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_STORECOMPARE_H
