# Writes the release manifest SHA256SUMS into OUTPUT_DIR: the SHA-256 of each
# of the release's files that RELEASE_DIR holds (version.h and the three
# images, in this order), one line each in the format that `sha256sum -c`
# reads. Included by the install step (the archives) and run by
# packaging/linux/make-deb:
#   cmake -DRELEASE_DIR=DIR -DOUTPUT_DIR=DIR -P cmake/release-manifest.cmake
set(kelo2_manifest "")
foreach(kelo2_name version.h cpu0.bin cpu1.bin kelo2.bit.conv)
  if(EXISTS "${RELEASE_DIR}/${kelo2_name}")
    file(SHA256 "${RELEASE_DIR}/${kelo2_name}" kelo2_digest)
    string(APPEND kelo2_manifest "${kelo2_digest}  ${kelo2_name}\n")
  endif()
endforeach()
file(WRITE "${OUTPUT_DIR}/SHA256SUMS" "${kelo2_manifest}")
