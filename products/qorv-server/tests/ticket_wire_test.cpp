namespace ticket_wire_test {}  // namespace ticket_wire_test
