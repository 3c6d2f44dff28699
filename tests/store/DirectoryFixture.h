// A stream directory built from names, for the tests that pin shapes.
#ifndef SORVEL_TESTS_STORE_DIRECTORYFIXTURE_H
#define SORVEL_TESTS_STORE_DIRECTORYFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"

class CDirectoryFixture {
public:
    // Creates a stream per name, in order. REQUIRES: names new to the directory.
    void Insert(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            bool bCreated = false;
            EXPECT_NE(m_directory.FindOrCreate(name.c_str(), &bCreated), nullptr);
            EXPECT_TRUE(bCreated) << name;
        }
    }
    bool Remove(const std::string& name) { return m_directory.Remove(name.c_str()); }
    // The keys in the order WalkPreOrder visits them.
    std::vector<std::string> Walk() const {
        std::vector<std::string> keys;
        m_directory.WalkPreOrder(
            [&keys](const CStreamNode& node) { keys.push_back(node.GetKey().GetString()); });
        return keys;
    }
    const CStreamNode* Root() const { return m_directory.GetRoot(); }
    // The whole shape with balances: "key[balance](left,right)", children left out for
    // a leaf, an empty side written as "-".
    static std::string Shape(const CStreamNode* p) {
        if (p == nullptr) return "-";
        std::string s =
            std::string(p->GetKey().GetString()) + "[" + std::to_string(p->m_nBalance) + "]";
        if (p->m_pLeft != nullptr || p->m_pRight != nullptr)
            s += "(" + Shape(p->m_pLeft) + "," + Shape(p->m_pRight) + ")";
        return s;
    }
    std::string Shape() const { return Shape(Root()); }

    // Checks search order, true balances, key equal to stream name; returns the height.
    static int CheckInvariants(const CStreamNode* p, const std::string* pLow = nullptr,
                               const std::string* pHigh = nullptr) {
        if (p == nullptr) return 0;
        std::string key = p->GetKey().GetString();
        if (pLow != nullptr) {
            EXPECT_GE(key, *pLow) << "search order below " << *pLow;
        }
        if (pHigh != nullptr) {
            EXPECT_LT(key, *pHigh) << "search order above " << *pHigh;
        }
        int nLeft = CheckInvariants(p->m_pLeft, pLow, &key);
        int nRight = CheckInvariants(p->m_pRight, &key, pHigh);
        EXPECT_EQ(p->m_nBalance, nRight - nLeft) << "balance of " << key;
        EXPECT_LE(std::abs(nRight - nLeft), 1) << "height difference at " << key;
        return 1 + (nLeft > nRight ? nLeft : nRight);
    }

    CStreamDirectory m_directory;
};

#endif  // SORVEL_TESTS_STORE_DIRECTORYFIXTURE_H
