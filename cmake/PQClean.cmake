# PQClean: ML-DSA-44/65/87 and ML-KEM-512/768/1024 ("clean" implementations)
# with the shared Keccak code. The sources come from the npm package
# "pqclean" at a pinned version, fetched into third_party/ by
# scripts/fetch-pqclean.sh and checked here against the pinned SHA-512
# before they are unpacked under the build folder. Nothing of PQClean is
# kept in the repository. The random source (PQCLEAN_randombytes) is ours,
# in qax/kry/zepkrypq.cpp.
#
# The Keccak front (fips202.h and zepkrykeccak.c) is ours too, in qax/kry/:
# PQClean's own takes every state from malloc and calls exit() when that
# fails. Ours keeps the state in the caller's context over PQClean's
# permutation and sponge steps, which are extracted unchanged from the
# checked common/fips202.c (everything before its first allocating
# function) into zep_keccak_sponge.inc. Our header comes first on the
# include path, so the ML-DSA and ML-KEM sources compile against it.
#
# Defines:
#   zep_pqclean          OBJECT library, symbols hidden (linked into the
#                        platform library and its static copy)
#   zep_keccak_front     OBJECT library of the Keccak front, symbols hidden
#                        (linked beside zep_pqclean)
#   zep_pqclean_direct   STATIC library of both, for programs that call
#                        PQClean directly beside the shared platform library
#                        (the benchmark); such a program supplies its own
#                        PQCLEAN_randombytes
#   ZEP_PQCLEAN_DIR      the folder of PQClean's headers
#   ZEP_KECCAK_FRONT_DIR the folder of the front (qax/kry; its header is fips202.h)

set(ZEP_PQCLEAN_VERSION 0.8.1)
# Must match sha512 in scripts/fetch-pqclean.sh (the registry's integrity
# value sha512-+5FtknAJ...IBA== in hexadecimal).
set(ZEP_PQCLEAN_SHA512
  fb916d92700976236d5418b22e2296dce9da9e172a496cb8e0a09a673d6d10b85a969e477ee21cc4db17f6e4b4b7b9dedad11673b3417781a989005319320904)
set(ZEP_PQCLEAN_TARBALL ${PROJECT_SOURCE_DIR}/third_party/pqclean-${ZEP_PQCLEAN_VERSION}.tgz)
set(ZEP_PQCLEAN_UNPACKED ${CMAKE_BINARY_DIR}/_deps/pqclean-${ZEP_PQCLEAN_VERSION})
set(ZEP_PQCLEAN_DIR ${ZEP_PQCLEAN_UNPACKED}/package/deps/PQClean)

if(NOT EXISTS ${ZEP_PQCLEAN_TARBALL})
  message(FATAL_ERROR
    "PQClean sources missing: ${ZEP_PQCLEAN_TARBALL} does not exist.\n"
    "Run scripts/setup.sh (or scripts/fetch-pqclean.sh <project root>) to fetch them.")
endif()
file(SHA512 ${ZEP_PQCLEAN_TARBALL} _zep_pqclean_digest)
if(NOT _zep_pqclean_digest STREQUAL ZEP_PQCLEAN_SHA512)
  message(FATAL_ERROR
    "PQClean tarball ${ZEP_PQCLEAN_TARBALL} has SHA-512 ${_zep_pqclean_digest}, "
    "not the pinned ${ZEP_PQCLEAN_SHA512}. Delete it and run scripts/setup.sh again.")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEP_PQCLEAN_TARBALL})

set(_zep_pqclean_dirs
  crypto_sign/ml-dsa-44/clean crypto_sign/ml-dsa-65/clean crypto_sign/ml-dsa-87/clean
  crypto_kem/ml-kem-512/clean crypto_kem/ml-kem-768/clean crypto_kem/ml-kem-1024/clean)

set(_zep_pqclean_stamp ${ZEP_PQCLEAN_UNPACKED}/.sha512)
set(_zep_pqclean_have "")
if(EXISTS ${_zep_pqclean_stamp})
  file(READ ${_zep_pqclean_stamp} _zep_pqclean_have)
endif()
if(NOT _zep_pqclean_have STREQUAL ZEP_PQCLEAN_SHA512)
  file(REMOVE_RECURSE ${ZEP_PQCLEAN_UNPACKED})
  set(_zep_pqclean_patterns package/deps/PQClean/common/fips202.* package/deps/PQClean/common/compat.h
    package/deps/PQClean/common/randombytes.h package/deps/PQClean/common/crypto_declassify.h)
  foreach(d ${_zep_pqclean_dirs})
    list(APPEND _zep_pqclean_patterns package/deps/PQClean/${d}/*)
  endforeach()
  file(ARCHIVE_EXTRACT INPUT ${ZEP_PQCLEAN_TARBALL} DESTINATION ${ZEP_PQCLEAN_UNPACKED}
    PATTERNS ${_zep_pqclean_patterns})
  file(WRITE ${_zep_pqclean_stamp} ${ZEP_PQCLEAN_SHA512})
endif()

# PQClean's permutation and sponge steps for our front: the text of its
# fips202.c up to the first public function, which is the first to allocate.
set(ZEP_KECCAK_FRONT_DIR ${PROJECT_SOURCE_DIR}/qax/kry)
set(_zep_keccak_generated ${ZEP_PQCLEAN_UNPACKED}/zep)
file(READ ${ZEP_PQCLEAN_DIR}/common/fips202.c _zep_fips202)
string(FIND "${_zep_fips202}" "void shake128_inc_init(shake128incctx *state) {" _zep_cut)
if(_zep_cut LESS 0)
  message(FATAL_ERROR "PQClean's common/fips202.c no longer has the expected layout")
endif()
string(SUBSTRING "${_zep_fips202}" 0 ${_zep_cut} _zep_sponge)
foreach(needed "static void KeccakF1600_StatePermute(uint64_t *state)" "static void keccak_absorb("
    "static void keccak_squeezeblocks(" "static void keccak_inc_init(" "static void keccak_inc_absorb("
    "static void keccak_inc_finalize(" "static void keccak_inc_squeeze(")
  string(FIND "${_zep_sponge}" "${needed}" _zep_at)
  if(_zep_at LESS 0)
    message(FATAL_ERROR "PQClean's Keccak steps lack '${needed}'")
  endif()
endforeach()
foreach(refused "malloc" "exit(")
  string(FIND "${_zep_sponge}" "${refused}" _zep_at)
  if(NOT _zep_at LESS 0)
    message(FATAL_ERROR "PQClean's Keccak steps now use ${refused}")
  endif()
endforeach()
set(_zep_sponge_file ${_zep_keccak_generated}/zep_keccak_sponge.inc)
set(_zep_sponge_text "/* Extracted from PQClean ${ZEP_PQCLEAN_VERSION} common/fips202.c; do not edit. */\n${_zep_sponge}")
set(_zep_sponge_have "")
if(EXISTS ${_zep_sponge_file})
  file(READ ${_zep_sponge_file} _zep_sponge_have)
endif()
if(NOT _zep_sponge_have STREQUAL _zep_sponge_text)
  file(WRITE ${_zep_sponge_file} "${_zep_sponge_text}")
endif()

set(_zep_pqclean_sources "")
foreach(d ${_zep_pqclean_dirs})
  file(GLOB _c ${ZEP_PQCLEAN_DIR}/${d}/*.c)
  if(NOT _c)
    message(FATAL_ERROR "PQClean folder ${d} is missing from ${ZEP_PQCLEAN_TARBALL}")
  endif()
  list(APPEND _zep_pqclean_sources ${_c})
endforeach()

# Third-party code: built as its authors build it, without our warning flags.
add_library(zep_pqclean OBJECT ${_zep_pqclean_sources})
target_include_directories(zep_pqclean BEFORE PRIVATE ${ZEP_KECCAK_FRONT_DIR})
target_include_directories(zep_pqclean PRIVATE ${ZEP_PQCLEAN_DIR}/common)
set_target_properties(zep_pqclean PROPERTIES C_STANDARD 99 C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_compile_options(zep_pqclean PRIVATE -O3 -w)

# Our code, with our warnings (PQClean's steps included compile clean too).
add_library(zep_keccak_front OBJECT ${ZEP_KECCAK_FRONT_DIR}/zepkrykeccak.c)
target_include_directories(zep_keccak_front PRIVATE ${ZEP_KECCAK_FRONT_DIR} ${_zep_keccak_generated})
set_target_properties(zep_keccak_front PROPERTIES C_STANDARD 99 C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_compile_options(zep_keccak_front PRIVATE -O3)
zepkm_warnings(zep_keccak_front)

add_library(zep_pqclean_direct STATIC $<TARGET_OBJECTS:zep_pqclean> $<TARGET_OBJECTS:zep_keccak_front>)
target_include_directories(zep_pqclean_direct INTERFACE ${ZEP_PQCLEAN_DIR} ${ZEP_KECCAK_FRONT_DIR})
