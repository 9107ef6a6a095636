/*
 * Derives a type from GStreamer's RTSP auth manager and replaces one method, check. NewRtspAuth
 * builds the object and attaches to it the LoginThrottle and, when there are no accounts, an open
 * mark; Check reads both back. Unless the mark is set, a request other than OPTIONS must carry an
 * Authorization header, and its credentials go through LoginThrottle::Try, with the parent's
 * authenticate as the callback. When Check returns FALSE on its own account, it has already sent
 * the reply.
 */
#include "rtsp/rtsp_auth.h"

#include <string>

namespace kit::gateway::rtsp {
namespace {

constexpr const char* kThrottleKey = "vsgate-login-throttle";
constexpr const char* kOpenKey = "vsgate-open";

struct GateAuth {
  GstRTSPAuth parent;
};
struct GateAuthClass {
  GstRTSPAuthClass parent;
};

// Peeks one level above the instance's own class, which is GStreamer's class only while nothing
// derives from GateAuth. For an instance of a further subclass this would yield the GateAuth
// class, and Check would call itself without end.
GstRTSPAuthClass* ParentClass(GstRTSPAuth* auth) {
  return GST_RTSP_AUTH_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(auth)));
}

// The response is initialised first because that resets the message; the authenticate header a 401
// needs is then added to it.
void Answer(GstRTSPAuth* auth, GstRTSPContext* ctx, GstRTSPStatusCode code) {
  gst_rtsp_message_init_response(ctx->response, code, gst_rtsp_status_as_text(code), ctx->request);
  if (code == GST_RTSP_STS_UNAUTHORIZED)
    GST_RTSP_AUTH_GET_CLASS(auth)->generate_authenticate_header(auth, ctx);
  gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

// The user a request's credentials name (Basic or Digest), "" for none.
std::string AccountOf(GstRTSPContext* ctx) {
  GstRTSPAuthCredential** credentials =
      gst_rtsp_message_parse_auth_credentials(ctx->request, GST_RTSP_HDR_AUTHORIZATION);
  if (credentials == nullptr) return "";
  std::string account;
  for (GstRTSPAuthCredential** c = credentials; *c != nullptr && account.empty(); ++c) {
    if ((*c)->scheme == GST_RTSP_AUTH_BASIC && (*c)->authorization != nullptr) {
      gsize length = 0;
      guchar* pair = g_base64_decode((*c)->authorization, &length);
      // The decoded bytes are taken by length, as they need not end in a NUL. The name ends at the
      // first colon: "anna:a:b" gives "anna", and a text without a colon is taken whole.
      account.assign(reinterpret_cast<const char*>(pair), length);
      account = account.substr(0, account.find(':'));
      g_free(pair);
    } else if ((*c)->scheme == GST_RTSP_AUTH_DIGEST && (*c)->params != nullptr) {
      for (GstRTSPAuthParam** p = (*c)->params; *p != nullptr; ++p)
        if (g_strcmp0((*p)->name, "username") == 0 && (*p)->value != nullptr) account = (*p)->value;
    }
  }
  gst_rtsp_auth_credentials_free(credentials);
  return account;
}

gboolean Check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
  // The first check of every request, before its URL is looked at.
  const bool open = g_object_get_data(G_OBJECT(auth), kOpenKey) != nullptr;
  if (!open && g_str_equal(check, GST_RTSP_AUTH_CHECK_URL) && ctx->method != GST_RTSP_OPTIONS &&
      ctx->token == nullptr) {
    gchar* header = nullptr;
    if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &header, 0) !=
        GST_RTSP_OK) {
      // A client commonly sends its first request without credentials to learn the challenge, so
      // this 401 does not pass through the throttle.
      Answer(auth, ctx, GST_RTSP_STS_UNAUTHORIZED);
      return FALSE;
    }
    auto* logins = static_cast<LoginThrottle*>(g_object_get_data(G_OBJECT(auth), kThrottleKey));
    const gchar* ip = gst_rtsp_connection_get_ip(ctx->conn);
    const std::string address = ip != nullptr ? ip : "";
    // TRUE from authenticate is not enough for a login: a token must be set too, since it carries
    // the role.
    const auto outcome = logins->Try(address, AccountOf(ctx), [&] {
      return ParentClass(auth)->authenticate(auth, ctx) && ctx->token != nullptr;
    });
    if (outcome.verdict == LoginThrottle::Verdict::Throttled) {
      gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_SERVICE_UNAVAILABLE,
                                     gst_rtsp_status_as_text(GST_RTSP_STS_SERVICE_UNAVAILABLE),
                                     ctx->request);
      gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_RETRY_AFTER,
                                  std::to_string(outcome.retry_after.count()).c_str());
      gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
      return FALSE;
    }
    if (outcome.verdict != LoginThrottle::Verdict::Admitted) {
      // No token may stay on the context of a refused request.
      ctx->token = nullptr;
      Answer(auth, ctx, GST_RTSP_STS_UNAUTHORIZED);
      return FALSE;
    }
  }
  return ParentClass(auth)->check(auth, ctx, check);
}

// The class structure already holds copies of the parent's methods, so authenticate and
// generate_authenticate_header stay GStreamer's.
void ClassInit(gpointer klass, gpointer) { GST_RTSP_AUTH_CLASS(klass)->check = Check; }

GType GateAuthType() {
  static const GType type =
      g_type_register_static_simple(GST_TYPE_RTSP_AUTH, "VsgateRtspAuth", sizeof(GateAuthClass),
                                    ClassInit, sizeof(GateAuth), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

GstRTSPAuth* NewRtspAuth(const RtspSettings& settings, LoginThrottle& logins,
                         GTlsCertificate* certificate) {
  auto* auth = GST_RTSP_AUTH(g_object_new(GateAuthType(), nullptr));
  g_object_set_data(G_OBJECT(auth), kThrottleKey, &logins);
  if (certificate != nullptr) gst_rtsp_auth_set_tls_certificate(auth, certificate);
  GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                           kRtspViewerRole, nullptr);
  if (settings.users.empty()) {
    // Check only tests this for null; the object's own pointer serves as a handy non-null value.
    g_object_set_data(G_OBJECT(auth), kOpenKey, auth);
    gst_rtsp_auth_set_default_token(auth, token);
  }
  const bool digest = settings.auth == "digest";
  for (const auto& user : settings.users) {
    if (digest) {
      gst_rtsp_auth_add_digest(auth, user.user.c_str(), user.password.c_str(), token);
    } else {
      gchar* basic = gst_rtsp_auth_make_basic(user.user.c_str(), user.password.c_str());
      gst_rtsp_auth_add_basic(auth, basic, token);
      g_free(basic);
    }
  }
  gst_rtsp_auth_set_supported_methods(auth, digest ? GST_RTSP_AUTH_DIGEST : GST_RTSP_AUTH_BASIC);
  // The accounts and the default token hold their own references, so this drops only the local
  // one.
  gst_rtsp_token_unref(token);
  return auth;
}

}  // namespace kit::gateway::rtsp
