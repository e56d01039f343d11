// What flashwriter left after a run under fwrun, told for a person: the
// 68-byte result record (per image the bytes it took and its result, and the
// overall verdict by the rule the programmer's report uses), and, when the
// saved flash is given, each written image read back from it with the
// independent reader of the system tests (partition table entry, blocks,
// CRC-32 of what the partition holds).
#ifndef TOOLS_SESSION_FW_SUMMARY_H
#define TOOLS_SESSION_FW_SUMMARY_H

#include <string>

// Prints the summary on standard output. True when the verdict is SUCCESS
// and every image reported written reads back as recorded; false when the
// record is missing or bad, the verdict is FAIL, or a read-back differs.
bool print_fw_summary(const std::string &result_path, const std::string &flash_path);

#endif
