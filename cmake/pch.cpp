// Carrier of the tests' precompiled header (see cmake/orvane.cmake).
