namespace official_handshake_test {}  // namespace official_handshake_test
