// OpenSSL (libssl and the libcrypto it brings), loaded when the first TLS
// connection is made rather than when the program starts: the two libraries
// cost a command-line start more than all of its own work, and most runs
// never speak TLS.
//
// Include after the OpenSSL headers, in TlsStream.cpp only: the OpenSSL
// calls listed below then go through the loaded library. A function used
// there that is missing from the list links OpenSSL at start again (the
// programs' library test says so); add it to the list.
//
// Thread-safe: loading happens once, on whichever thread asks first.
#pragma once

#include <string>

// The list stays packed as written.
// clang-format off
#define QB_OPENSSL_FUNCTIONS(X)                                                                     \
    X(ASN1_TIME_to_tm) X(BIO_ctrl) X(BIO_ctrl_pending) X(BIO_free) X(BIO_new) X(BIO_new_mem_buf)   \
    X(BIO_read) X(BIO_s_mem) X(BIO_write) X(CRYPTO_free) X(CRYPTO_get_ex_new_index)                 \
    X(ERR_clear_error) X(ERR_error_string_n) X(ERR_peek_last_error) X(ERR_reason_error_string)     \
    X(EVP_Digest) X(EVP_EncodeBlock) X(EVP_sha256) X(PEM_read_bio_X509) X(SSL_CTX_ctrl)             \
    X(SSL_CTX_free) X(SSL_CTX_new) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_verify)       \
    X(SSL_CTX_up_ref) X(SSL_ctrl) X(SSL_do_handshake) X(SSL_free) X(SSL_get0_param)                 \
    X(SSL_get0_peer_certificate) X(SSL_get_error) X(SSL_get_ex_data)                                \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get_verify_result) X(SSL_get_version) X(SSL_new)   \
    X(SSL_read_ex) X(SSL_set1_host) X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_set_ex_data)     \
    X(SSL_set_hostflags) X(SSL_shutdown) X(SSL_write_ex) X(TLS_client_method) X(X509_NAME_print_ex) \
    X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_ex_data) X(X509_VERIFY_PARAM_set1_ip_asc)     \
    X(X509_digest) X(X509_free) X(X509_get0_notAfter) X(X509_get0_notBefore) X(X509_get0_pubkey)   \
    X(X509_get_default_cert_dir_env) X(X509_get_default_cert_file_env) X(X509_get_issuer_name)     \
    X(X509_get_subject_name) X(X509_verify_cert_error_string) X(d2i_X509) X(i2d_PUBKEY)
// clang-format on

struct OpenSslEntryPoints {
#define QB_OPENSSL_FIELD(name) decltype(&::name) name;
    QB_OPENSSL_FUNCTIONS(QB_OPENSSL_FIELD)
#undef QB_OPENSSL_FIELD
};

// The loaded library's entry points; when it could not be loaded, stand-ins
// that return zero or null (check OpenSslLoaded() before the first call).
const OpenSslEntryPoints& OpenSsl();
bool OpenSslLoaded();
// Why OpenSSL could not be loaded; empty when it was.
std::string OpenSslLoadError();

#ifndef QB_OPENSSL_NO_REDIRECT  // the loader itself names the real functions
#define ASN1_TIME_to_tm OpenSsl().ASN1_TIME_to_tm
#define BIO_ctrl OpenSsl().BIO_ctrl
#define BIO_ctrl_pending OpenSsl().BIO_ctrl_pending
#define BIO_free OpenSsl().BIO_free
#define BIO_new OpenSsl().BIO_new
#define BIO_new_mem_buf OpenSsl().BIO_new_mem_buf
#define BIO_read OpenSsl().BIO_read
#define BIO_s_mem OpenSsl().BIO_s_mem
#define BIO_write OpenSsl().BIO_write
#define CRYPTO_free OpenSsl().CRYPTO_free
#define CRYPTO_get_ex_new_index OpenSsl().CRYPTO_get_ex_new_index
#define ERR_clear_error OpenSsl().ERR_clear_error
#define ERR_error_string_n OpenSsl().ERR_error_string_n
#define ERR_peek_last_error OpenSsl().ERR_peek_last_error
#define ERR_reason_error_string OpenSsl().ERR_reason_error_string
#define EVP_Digest OpenSsl().EVP_Digest
#define EVP_EncodeBlock OpenSsl().EVP_EncodeBlock
#define EVP_sha256 OpenSsl().EVP_sha256
#define PEM_read_bio_X509 OpenSsl().PEM_read_bio_X509
#define SSL_CTX_ctrl OpenSsl().SSL_CTX_ctrl
#define SSL_CTX_free OpenSsl().SSL_CTX_free
#define SSL_CTX_new OpenSsl().SSL_CTX_new
#define SSL_CTX_set_default_verify_paths OpenSsl().SSL_CTX_set_default_verify_paths
#define SSL_CTX_set_verify OpenSsl().SSL_CTX_set_verify
#define SSL_CTX_up_ref OpenSsl().SSL_CTX_up_ref
#define SSL_ctrl OpenSsl().SSL_ctrl
#define SSL_do_handshake OpenSsl().SSL_do_handshake
#define SSL_free OpenSsl().SSL_free
#define SSL_get0_param OpenSsl().SSL_get0_param
#define SSL_get0_peer_certificate OpenSsl().SSL_get0_peer_certificate
#define SSL_get_error OpenSsl().SSL_get_error
#define SSL_get_ex_data OpenSsl().SSL_get_ex_data
#define SSL_get_ex_data_X509_STORE_CTX_idx OpenSsl().SSL_get_ex_data_X509_STORE_CTX_idx
#define SSL_get_verify_result OpenSsl().SSL_get_verify_result
#define SSL_get_version OpenSsl().SSL_get_version
#define SSL_new OpenSsl().SSL_new
#define SSL_read_ex OpenSsl().SSL_read_ex
#define SSL_set1_host OpenSsl().SSL_set1_host
#define SSL_set_bio OpenSsl().SSL_set_bio
#define SSL_set_connect_state OpenSsl().SSL_set_connect_state
#define SSL_set_ex_data OpenSsl().SSL_set_ex_data
#define SSL_set_hostflags OpenSsl().SSL_set_hostflags
#define SSL_shutdown OpenSsl().SSL_shutdown
#define SSL_write_ex OpenSsl().SSL_write_ex
#define TLS_client_method OpenSsl().TLS_client_method
#define X509_NAME_print_ex OpenSsl().X509_NAME_print_ex
#define X509_STORE_CTX_get_error OpenSsl().X509_STORE_CTX_get_error
#define X509_STORE_CTX_get_ex_data OpenSsl().X509_STORE_CTX_get_ex_data
#define X509_VERIFY_PARAM_set1_ip_asc OpenSsl().X509_VERIFY_PARAM_set1_ip_asc
#define X509_digest OpenSsl().X509_digest
#define X509_free OpenSsl().X509_free
#define X509_get0_notAfter OpenSsl().X509_get0_notAfter
#define X509_get0_notBefore OpenSsl().X509_get0_notBefore
#define X509_get0_pubkey OpenSsl().X509_get0_pubkey
#define X509_get_default_cert_dir_env OpenSsl().X509_get_default_cert_dir_env
#define X509_get_default_cert_file_env OpenSsl().X509_get_default_cert_file_env
#define X509_get_issuer_name OpenSsl().X509_get_issuer_name
#define X509_get_subject_name OpenSsl().X509_get_subject_name
#define X509_verify_cert_error_string OpenSsl().X509_verify_cert_error_string
#define d2i_X509 OpenSsl().d2i_X509
#define i2d_PUBKEY OpenSsl().i2d_PUBKEY
#endif
