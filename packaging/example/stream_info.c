/* Prints the stream description and the MAC address of a video server.
 *   stream_info ADDRESS USER PASSWORD
 * Without arguments it only creates and destroys a server object. */
#include <stdio.h>

#include <stravo.h>

int main(int argc, char** argv) {
  OXC_Handle server = OXC_CreateObject(0);
  if (server == 0) return 1;
  if (argc < 4) {
    int width = -1, height = -1, format = -1, rate = -1;
    const bool described = OXC_GetAVInfo(server, &width, &height, &format, &rate);
    OXC_DestroyObject(server);
    printf("stravo ok: a new object %s\n",
           described ? "already has a description" : "has no description yet");
    return described ? 1 : 0;
  }
  OXC_ErrorCode error = OXC_ErrNone;
  if (!OXC_Connect(server, argv[1], argv[2], argv[3], &error)) {
    fprintf(stderr, "connect failed: %d\n", (int)error);
    OXC_DestroyObject(server);
    return 1;
  }
  int width = 0, height = 0, format = 0, rate = 0;
  unsigned char mac[6];
  OXC_GetAVInfo(server, &width, &height, &format, &rate);
  OXC_GetMACInfo(server, mac);
  printf("%dx%d, audio format %d, bit rate code %d, MAC %02X:%02X:%02X:%02X:%02X:%02X\n", width,
         height, format, rate, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  OXC_Disconnect(server);
  OXC_DestroyObject(server);
  return 0;
}
