# Build-time step: concatenates the Mozilla root certificates shipped by Debian's
# ca-certificates into one PEM blob compiled into the program, so TLS never depends on the
# trust store of the machine it runs on.
# Inputs: ROOTS_DIR (directory of *.crt), OUTPUT (generated .cpp).
file(GLOB _certs "${ROOTS_DIR}/*.crt")
list(SORT _certs)
list(LENGTH _certs _count)
if(_count LESS 50)
  message(FATAL_ERROR "too few root certificates in ${ROOTS_DIR} (${_count}): install ca-certificates")
endif()
set(_pem "")
foreach(_c ${_certs})
  file(READ "${_c}" _one)
  string(APPEND _pem "${_one}")
  if(NOT _one MATCHES "\n$")
    string(APPEND _pem "\n")
  endif()
endforeach()
if(_pem MATCHES "\\)TALLIVO_PEM\"")
  message(FATAL_ERROR "unexpected delimiter inside the certificates")
endif()
# A raw literal keeps the generated file readable and fast to compile.
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${ROOTS_DIR} (${_count} certificates). Do not edit.\n"
  "#include \"platform/http_roots.h\"\n"
  "static const char kRoots[] = R\"TALLIVO_PEM(${_pem})TALLIVO_PEM\";\n"
  "QByteArray compiledRootCertificates() { return QByteArray::fromRawData(kRoots, sizeof(kRoots) - 1); }\n"
  "int compiledRootCertificateCount() { return ${_count}; }\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
