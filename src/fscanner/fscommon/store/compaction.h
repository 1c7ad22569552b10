// Compaction: a closed table rewritten without its deleted records. Every live record is copied
// in its old order into a temporary table beside it (the table's name + "_cpt", with the same
// columns and indexes), whose files then replace the table's: the position file first, then
// the data file, then the indexes. Records are renumbered densely from 0; column values do not
// change. Not thread-safe: the caller holds the cache's lock and no one else has the table open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FS_Table;
class FieldList;

class TableCompaction {
  public:
    explicit TableCompaction(FS_Table& table) : table_(table) {}
    ~TableCompaction();
    TableCompaction(const TableCompaction&) = delete;
    TableCompaction& operator=(const TableCompaction&) = delete;

    // FS_Table::compact: true when the table was rewritten or did not need it.
    bool run(uint32_t percent);

    // Whether `deleted` records exceed `percent` of `stored` live ones (in signed 32-bit
    // arithmetic, as the counters always were compared).
    static bool exceeds(uint32_t stored, uint32_t deleted, uint32_t percent);

    // The files of the temporary table (data, positions, index list, and the index files named
    // after the table's listed and open indexes), whether or not they exist.
    static std::vector<std::wstring> temporaryFiles(const FS_Table& table);
    // A find pattern that every name of temporaryFiles() matches.
    static constexpr const wchar_t* kTemporaryNames = L"*_cpt*";

  private:
    // Whether the deleted records exceed `percent` of the live ones (in signed 32-bit
    // arithmetic, as the counters always were compared).
    bool needed(uint32_t percent);
    // The temporary table with the table's columns and one empty index per index of the table.
    bool createTemporary();
    // Every live record appended to the temporary table.
    bool copyRecords();
    // Closes both tables; the temporary files cut back to their contents.
    bool closeBoth();
    // Moves the temporary files over the table's.
    bool replaceFiles();
    // Closes and drops the temporary table, closes the table, removes the temporary files and
    // traces why; false.
    bool fail(const char* why);

    FS_Table& table_;
    FS_Table* temp_ = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> indexFiles_;  // temporary, final
    std::wstring tempData_;
    std::wstring tempPositions_;
};
