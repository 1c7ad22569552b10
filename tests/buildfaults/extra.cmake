# Faults that a test cannot provoke on a real disk (sharing violations, an enumeration that
# breaks off) and the two-second waits after them: the OS layer's enumeration, sleep and tick
# functions are wrapped at link time by the test's own, which pass every call on unless a test
# asks for a fault, and which let the waits advance a clock instead of sleeping.
target_link_options(test_buildfaults PRIVATE
  -Wl,--wrap=_ZN2os13findFirstFileEPKwPNS_8FindDataE
  -Wl,--wrap=_ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE
  -Wl,--wrap=_ZN2os9findCloseEPNS_10FindHandleE
  -Wl,--wrap=_ZN2os7sleepMsEj
  -Wl,--wrap=_ZN2os9tickCountEv)
