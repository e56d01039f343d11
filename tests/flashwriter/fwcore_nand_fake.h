// Fakes of the NAND driver, bad block table and partition records for the
// programming tests: they record every call in order and answer from a
// scripted state. Include this in exactly one file of a test program (it
// defines the fakes), and name that file *_fake_test.cpp so that its
// definitions take the place of the driver's. The flash starts erased: the
// records read as 0xFF.
#ifndef FWCORE_NAND_FAKE_H
#define FWCORE_NAND_FAKE_H

#include "fwcore_images.h"

#include "ZelkNonOS_FwProg.h"
#include "ZelkNonOS_Nand.h"
#include "ZelkSys.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct FakeNand {
    struct Prog {
        std::vector<uint8_t> data;
        uint32_t start, num;
        bool progress;
    };
    std::vector<Prog> progs;
    std::deque<int> prog_results;        // one per call; 0 once empty
    std::vector<uint32_t> erases;
    std::map<uint32_t, int> erase_result; // default: the status word 0xE0
    std::map<uint32_t, int> bad;          // bad block table types
    ZELK_NAND_PART_TABLE_s ptb;          // the table on the flash
    ZELK_NAND_PART_TABLE_s ptb_handed;   // the last table handed to the writer
    int get_ptb_result = 0;
    int set_ptb_result = 0;
    int set_ptb_calls = 0;
    ZELK_NAND_PART_META_s meta;
    int get_meta_result = 0;
    int dev_param_calls = 0;
    int init_calls = 0;
    std::vector<std::string> events;

    void Reset()
    {
        *this = FakeNand();
        std::memset(&ptb, 0xFF, sizeof(ptb));
        std::memset(&meta, 0xFF, sizeof(meta));
    }
    // A meta record as the programmer writes it: the ranges given, magic, CRC.
    void SetValidMeta(const uint32_t start[15], const uint32_t num[15])
    {
        std::memset(&meta, 0, sizeof(meta));
        for (int i = 0; i < 15; i++) {
            meta.PartInfo[i].StartBlk = start[i];
            meta.PartInfo[i].NumBlks = num[i];
        }
        meta.Magic = NAND_META_MAGIC;
        meta.Crc32 = ZelkUtility_Crc32(reinterpret_cast<const uint8_t *>(&meta), 948);
    }
};

inline FakeNand g_Fake;

// Called by the fake ZelkNonOS_NandInit (for main's tests).
inline int (*g_FakeNandInitHook)() = nullptr;

int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *)
{
    g_Fake.init_calls++;
    g_Fake.events.push_back("init");
    return g_FakeNandInitHook ? g_FakeNandInitHook() : 0;
}

int ZelkNonOS_NandProgBlock(const uint8_t *pRaw, uint32_t RawSize, uint32_t StartBlk, uint32_t NumBlks,
                            ZELK_NAND_PROG_PROGRESS_f OutputProgress, void *pArg)
{
    g_Fake.progs.push_back({std::vector<uint8_t>(pRaw, pRaw + RawSize), StartBlk, NumBlks,
                            OutputProgress != nullptr});
    g_Fake.events.push_back("prog " + std::to_string(StartBlk) + "+" + std::to_string(NumBlks));
    int r = 0;
    if (!g_Fake.prog_results.empty()) {
        r = g_Fake.prog_results.front();
        g_Fake.prog_results.pop_front();
    }
    if (r >= 0 && OutputProgress)
        OutputProgress(100, pArg);
    return r;
}

int ZelkNonOS_NandErase(uint32_t Block)
{
    g_Fake.erases.push_back(Block);
    auto it = g_Fake.erase_result.find(Block);
    return it == g_Fake.erase_result.end() ? 0xE0 : it->second;
}

void ZelkNonOS_NandOutputBadBlock(uint32_t Block, int Type)
{
    g_Fake.events.push_back("badline " + std::to_string(Block) + " " + std::to_string(Type));
}

void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *)
{
    g_Fake.dev_param_calls++;
}

int ZelkNonOS_NandBbtIsBadBlock(uint32_t Block)
{
    auto it = g_Fake.bad.find(Block);
    return it == g_Fake.bad.end() ? 0 : it->second;
}

int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    g_Fake.events.push_back("getptb");
    if (g_Fake.get_ptb_result < 0) {
        std::memset(pTable, 0xFF, sizeof(*pTable));
        return g_Fake.get_ptb_result;
    }
    *pTable = g_Fake.ptb;
    return 0;
}

int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    g_Fake.events.push_back("setptb");
    g_Fake.set_ptb_calls++;
    g_Fake.ptb_handed = *pTable;
    // The writer repairs the magics in the caller's table, then writes it.
    if (pTable->Param.Magic != NAND_PTB_MAGIC) {
        std::memset(&pTable->Param, 0, sizeof(pTable->Param));
        pTable->Param.Magic = NAND_PTB_MAGIC;
    }
    for (int i = 0; i < 10; i++) {
        if (pTable->Part[i].Magic != NAND_PTB_MAGIC) {
            std::memset(&pTable->Part[i], 0, sizeof(pTable->Part[i]));
            pTable->Part[i].Magic = NAND_PTB_MAGIC;
        }
    }
    if (g_Fake.set_ptb_result >= 0)
        g_Fake.ptb = *pTable;
    return g_Fake.set_ptb_result;
}

int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta)
{
    g_Fake.events.push_back("getmeta");
    if (g_Fake.get_meta_result < 0) {
        std::memset(pMeta, 0xFF, sizeof(*pMeta));
        return g_Fake.get_meta_result;
    }
    *pMeta = g_Fake.meta;
    return 0;
}

// The board's firmware layout (1024 blocks of 128 KiB, no bad block).
inline void SetBoardLayout()
{
    static const uint32_t start[10] = {0, 1, 3, 5, 21, 69, 109, 189, 237, 637};
    static const uint32_t num[10] = {1, 2, 2, 16, 48, 40, 80, 48, 400, 144};
    for (int i = 0; i < 10; i++) {
        ZelkNAND_FwPartInfo.StartBlk[i] = start[i];
        ZelkNAND_FwPartInfo.NumBlks[i] = num[i];
    }
    ZelkRTSL_NandGetDev()->DevLogicInfo.TotalBlocks = 1024;
}

#endif
