# Run before the client build: without installed packages node would fail with a message that
# does not say what to do.
if(NOT EXISTS "${MODULI}")
  message(FATAL_ERROR "client/node_modules is missing: run `npm ci --prefix client` and build again")
endif()
