// Switching the calling thread's WOW64 file-system redirection off, so that a 32-bit scanner on
// 64-bit Windows sees the real system folders. The WOW64 entry points are looked up at run time,
// once per process, so that the library also loads where they do not exist.
#pragma once

class VelLogWrapper;

class Wow64Helper {
  public:
    // The process's WOW64 state, decided by the first helper constructed in the process.
    enum State {
        kUnderWow64 = 0,
        kNotUnderWow64 = 1,
        kUndetermined = 2,
        kIsWow64ProcessMissing = 3,
    };

    // The first helper of the process runs the one-time look-up; later ones (also those made on
    // other threads while the look-up is still running) do not wait for it.
    explicit Wow64Helper(VelLogWrapper* log);
    ~Wow64Helper() = default;
    Wow64Helper(const Wow64Helper&) = delete;
    Wow64Helper& operator=(const Wow64Helper&) = delete;

    // True when redirection was switched off for the calling thread. It is never switched back
    // on: the scanner wants the real view for the whole life of the thread.
    bool disableWow64FsRedirection();

    static int state();

  private:
    VelLogWrapper* log_;
    void* redirectionToken_ = nullptr;
};
