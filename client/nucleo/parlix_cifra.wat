;; The least core this program carries: it answers every call with the core error object
;; saying that the messaging core is not part of this build. The answer lives in the module's
;; memory as a length-prefixed UTF-8 record that the binding glue reads.
(module
  (memory (export "memory") 1)
  (data (i32.const 16) "\53\00\00\00")
  (data (i32.const 20)
    "{\22errore\22:\22Il nucleo di messaggistica non fa parte di questo programma.\22,\22stato\22:0}")
  ;; Address of the answer record: a 32-bit little-endian length, then the bytes.
  (func (export "risposta") (result i32)
    i32.const 16))
