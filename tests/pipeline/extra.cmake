# A scan root whose enumeration breaks off cannot be made on a real disk: the OS layer's
# enumeration functions are wrapped at link time by the test's own, which pass every call on
# unless a test asks for a fault.
target_link_options(test_pipeline PRIVATE
  -Wl,--wrap=_ZN2os13findFirstFileEPKwPNS_8FindDataE
  -Wl,--wrap=_ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE
  -Wl,--wrap=_ZN2os9findCloseEPNS_10FindHandleE)
