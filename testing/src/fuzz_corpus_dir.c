/* The checked-in corpus a fuzz replay binary replays: each replay compiles
   this file with its own QORV_FUZZ_CORPUS_DIR, so their shared main
   (fuzz_replay_main.cpp) is compiled once. */
const char* const qorv_fuzz_corpus_dir = QORV_FUZZ_CORPUS_DIR;
