// The names of every file a cache directory holds after a query, the update flag of an open
// cache included: tests that plant or damage cache files go through all of them.
#pragma once

namespace fstest {

inline const char* const kCacheFileNames[] = {
    "pr_hash",
    "ex_hash",
    "fsc_dir.counter",
    "fsc_dir.cuflag",
    "fsc_dir.dat",
    "fsc_dir.pxx",
    "fsc_dir_idx.dat",
    "fsc_dir_ID.idx",
    "fsc_dir_PARENTID.idx",
    "fsc_dir_PATHNAME.idx",
    "fsc_dir_SHORTPATHNAME.idx",
    "fsc_fil.dat",
    "fsc_fil.pxx",
    "fsc_fil_idx.dat",
    "fsc_fil_FILENAME.idx",
    "fsc_fil_PATHID.idx",
    "fsc_fil_SHORTFILENAME.idx",
};

}  // namespace fstest
